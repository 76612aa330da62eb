# The Debian package: `cpack -G DEB` in a build folder writes
# lexitally_<version>_<architecture>.deb from the installation rules.  Its
# Depends field is derived from the program's shared libraries by
# dpkg-shlibdeps (Debian package dpkg-dev; CPack also needs `file`).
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
    "with the size of the file.  A refused file is told why on standard error.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/txt/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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
