# The Debian package: `cpack -G DEB` in a build folder writes
# lexitally_<version>_<architecture>.deb from the installation rules.  Its
# Depends field is derived from the program's shared libraries by
# dpkg-shlibdeps (Debian package dpkg-dev; CPack also needs `file`), and
# names the libraries it loads at first use by hand (below).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lexitally)
set(CPACK_PACKAGE_VENDOR "The lexitally developers")
set(CPACK_PACKAGE_CONTACT "lexitally developers <lexitally@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "count how often each word occurs in a text file")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "lexitally lists every distinct word of a text file with its count, most\n"
    "frequent first or alphabetically, or prints only the number of words and\n"
    "of distinct words.  A word is what lies between spaces and line ends, and\n"
    "a piece with a comma in it is no word.  A file compressed with gzip,\n"
    "zstd, xz, bzip2, lz4, lzip, lzma or compress is counted as the text it\n"
    "holds, and a tar, cpio, zip or 7z archive as the texts of its files, into\n"
    "one report.  Large files and archives of independent pieces are read on\n"
    "several threads; memory grows with the number of distinct words, not\n"
    "with the size of the file.  A refused file is told why on standard error.\n"
    "lexitally-merge adds up the alphabetical reports of parts of a corpus\n"
    "into the report lexitally gives for the whole, and lexitally-dask counts\n"
    "a corpus on a Dask cluster with the two.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/txt/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries loaded at first use (cmake/LoadedLibraries.cmake) are not
# linked, so dpkg-shlibdeps cannot see them: each soname the build compiled
# against is named here by the Debian package that holds it, at the least
# version whose symbols file has every function the program takes from it
# (the table of its file in src/decompress/ or src/archive/), as
# dpkg-shlibdeps gave it when they were linked.  A function new to the
# program may need a later version:
#   grep -E '^ (name|...)@' /var/lib/dpkg/info/liblzma5:*.symbols
set(lexitally_package_of_liblzma.so.5 "liblzma5 (>= 5.4.0)")
set(lexitally_package_of_libbz2.so.1.0 "libbz2-1.0")
set(lexitally_package_of_liblz4.so.1 "liblz4-1 (>= 1.9.3)")
set(lexitally_package_of_libisal.so.2 "libisal2 (>= 2.19.0)")
set(lexitally_package_of_libarchive.so.13 "libarchive13 (>= 3.2.1)")
# lexitally-dask is a script of Debian's python3; it needs Dask only to be
# run, and the counting programs need neither.
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-distributed)
foreach(soname IN LISTS LEXITALLY_LOADED_SONAMES)
    if(NOT DEFINED "lexitally_package_of_${soname}")
        message(FATAL_ERROR "${soname} is loaded at first use, but cmake/DebianPackage.cmake "
                            "does not name the Debian package that holds it")
    endif()
    list(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS "${lexitally_package_of_${soname}}")
endforeach()
list(SORT CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN CPACK_DEBIAN_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_STRIP_FILES ON)
# The folders CPack makes for the package are 0755 whatever the umask.  (The
# modes of the package's own ar members still follow the umask, so a build
# that is to be reproduced runs under 022, as dpkg-buildpackage sets it.)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The file times in the package are SOURCE_DATE_EPOCH, which CPack reads from
# its environment; a plain `cpack` gets the one this configuration chose.
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in
    ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
