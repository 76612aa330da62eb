# The libraries the program opens with dlopen(3) the first time a run meets
# their format instead of linking them (src/decompress/sharedlibrary.h): a
# run on a plain text then pays nothing for them at start-up.  The build
# compiles against their headers and opens, at run time, the soname of the
# very library it compiled against, which it reads here and writes into
# generated/sonames.h.  The package names them in its Depends by hand
# (cmake/DebianPackage.cmake), since dpkg-shlibdeps cannot see them.

# The soname of the shared library `file` (a link to it will do), from its
# dynamic section.
function(lexitally_soname_of variable file)
    execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${file}"
        OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0 OR NOT dump MATCHES "\n *SONAME +([^ \n]+)")
        message(FATAL_ERROR "cannot read the soname of ${file} with ${CMAKE_OBJDUMP}: ${error}")
    endif()
    set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Lets `target` compile against the headers of the imported library
# `imported` without linking it, and records the soname of `file` in
# LEXITALLY_<name>_SONAME and in the list LEXITALLY_LOADED_SONAMES.
function(lexitally_load_at_first_use target name imported file)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE
        $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_OPTIONS>)
    lexitally_soname_of(soname "${file}")
    set(LEXITALLY_${name}_SONAME "${soname}" PARENT_SCOPE)
    set(LEXITALLY_LOADED_SONAMES ${LEXITALLY_LOADED_SONAMES} "${soname}" PARENT_SCOPE)
endfunction()
