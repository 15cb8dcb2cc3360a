# The Debian package: `cpack -G DEB` in the build folder, dependencies worked out by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME limpa-linhas)
set(CPACK_PACKAGE_VENDOR "limpa-linhas")
include(${PROJECT_SOURCE_DIR}/cmake/PackageContact.cmake)
# In English, as Debian's package descriptions are; their translations come from Debian's own
# translation project, not from the package.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy a UTF-8 text file without its blank lines")
set(CPACK_PACKAGE_DESCRIPTION "Remover Linhas em Branco (Remove Blank Lines) copies a UTF-8 text file to a
new file and leaves out every line that is empty or holds only spaces and tabs.
It has a small window and a command-line mode, limpa-linhas ARQUIVO, which
writes the result beside the file, with a name ending in “ - limpo.txt”. Its
texts are in Portuguese.")
if(LIMPA_HOMEPAGE_URL)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LIMPA_HOMEPAGE_URL}")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module sits in a private folder that dpkg-shlibdeps must not take for a public library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake.in ${PROJECT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)
# cpack gives the outer archive's members the modes of files it writes under the builder's umask.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebArchiveModes.cmake)

include(CPack)
