# The one time the build claims for what it writes (the manual page's date,
# the file times in the Debian package), so that two builds of one commit
# give the same bytes: SOURCE_DATE_EPOCH from the environment when the caller
# sets it, as reproducible-build tools do; else the time of the last commit;
# else, outside a git checkout (an unpacked source archive), the time
# CMakeLists.txt, which holds the version, was last changed.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(LEXITALLY_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    set(LEXITALLY_SOURCE_DATE_EPOCH "")
    find_package(Git QUIET)
    if(GIT_FOUND)
        # Only this repository's own commits count, not those of a checkout
        # that happens to contain the unpacked sources.
        execute_process(
            COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE top_level OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status ERROR_QUIET)
        if(status EQUAL 0 AND top_level STREQUAL PROJECT_SOURCE_DIR)
            execute_process(
                COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE LEXITALLY_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
        endif()
    endif()
    if(NOT LEXITALLY_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt LEXITALLY_SOURCE_DATE_EPOCH "%s" UTC)
    endif()
endif()
if(NOT LEXITALLY_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not \"${LEXITALLY_SOURCE_DATE_EPOCH}\"")
endif()
message(STATUS "Source date: ${LEXITALLY_SOURCE_DATE_EPOCH} (SOURCE_DATE_EPOCH)")
