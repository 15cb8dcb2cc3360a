# Who answers for the Debian package: its Maintainer field and its changelog's signature. As
# Debian's own tools (dch) take it: DEBFULLNAME and DEBEMAIL, else the git identity of the source.
if(NOT CPACK_PACKAGE_CONTACT)
    set(contact_name "$ENV{DEBFULLNAME}")
    set(contact_address "$ENV{DEBEMAIL}")
    find_package(Git QUIET)
    if(GIT_FOUND AND NOT contact_name)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} config user.name
            OUTPUT_VARIABLE contact_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(GIT_FOUND AND NOT contact_address)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} config user.email
            OUTPUT_VARIABLE contact_address OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT contact_name OR NOT contact_address)
        message(WARNING "The Debian package names no real maintainer: set DEBFULLNAME and "
            "DEBEMAIL, git's user.name and user.email, or -DCPACK_PACKAGE_CONTACT=\"Name <address>\"")
        set(contact_name "limpa-linhas")
        set(contact_address "limpa-linhas@example.org")
    endif()
    set(CPACK_PACKAGE_CONTACT "${contact_name} <${contact_address}>" CACHE STRING
        "The Debian package's maintainer, \"Name <address>\"")
endif()
