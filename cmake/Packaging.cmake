# The Debian package: `cpack -G DEB` in the build folder, dependencies worked out by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME limpa-linhas)
set(CPACK_PACKAGE_VENDOR "limpa-linhas")
include(${PROJECT_SOURCE_DIR}/cmake/PackageContact.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copia um arquivo de texto UTF-8 sem as linhas em branco")
set(CPACK_PACKAGE_DESCRIPTION "Remover Linhas em Branco copia um arquivo de texto UTF-8 para um arquivo novo e
deixa de fora toda linha que só tem espaços, tabulações ou nada. Tem uma janela
pequena e um modo de linha de comando, limpa-linhas ARQUIVO, que grava o
resultado ao lado do arquivo, com o nome terminado em - limpo.txt.")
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
