# Read by cpack before it builds a .deb: without dpkg-shlibdeps it would quietly make a package
# that names no dependency, and without file it would stop half-way with an unclear error.
set(missing "")
foreach(tool_and_package "dpkg-shlibdeps;dpkg-dev" "file;file")
    list(GET tool_and_package 0 tool)
    list(GET tool_and_package 1 package)
    find_program(tool_path_${tool} ${tool} NO_CACHE)
    if(NOT tool_path_${tool})
        list(APPEND missing "${tool} (Debian package ${package})")
    endif()
endforeach()
if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "The Debian package needs ${missing}; tools/install-deps.sh --package "
        "installs what it needs.")
endif()
