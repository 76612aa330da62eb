# Release builds, which are what gets installed and packaged, carry Debian's
# hardening: the stack protector, _FORTIFY_SOURCE, a read-only GOT (relro
# and BIND_NOW) and a position-independent executable.  The flags come from
# dpkg-buildflags with every hardening feature on, so that they follow what
# the distribution does; its optimisation and debug flags are left out (the
# build type chooses those), and so is its -ffile-prefix-map, which is set
# below for the build folder as well.  Debug builds stay as they are:
# _FORTIFY_SOURCE needs the optimiser and only warns without it.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(hardening_compile_options "")
set(hardening_link_options "")
if(DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
        if(kind STREQUAL LDFLAGS)
            list(APPEND hardening_link_options ${flags})
        else()
            list(APPEND hardening_compile_options ${flags})
        endif()
    endforeach()
else()
    # Elsewhere the same features, spelt out.
    set(hardening_compile_options -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat
                                  -Werror=format-security)
    set(hardening_link_options -Wl,-z,relro -Wl,-z,now)
endif()
message(STATUS "Hardening of release builds: ${hardening_compile_options} ${hardening_link_options}")
foreach(option IN LISTS hardening_compile_options)
    add_compile_options($<$<CONFIG:Release>:${option}>)
endforeach()
foreach(option IN LISTS hardening_link_options)
    add_link_options($<$<CONFIG:Release>:${option}>)
endforeach()

# No source or build folder in what a release build compiles in (file names
# of assertions and the like), so that the folders a build happens in do not
# change its bytes.  The build folder may lie inside the sources: it comes
# second, and the last matching map wins.
add_compile_options($<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>
                    $<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>)
