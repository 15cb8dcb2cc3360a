# Who answers for the Debian package: its Maintainer field and its changelog's signature.
set(CPACK_PACKAGE_CONTACT "limpa-linhas <limpa-linhas@example.org>" CACHE STRING
    "The Debian package's maintainer, \"Name <address>\"")
