# Run by cpack once a package is made: every member of the .deb's outer ar archive gets mode
# 0644, which cpack copies from files it wrote under the builder's umask, so that one commit gives
# one package whatever that umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE "${package}" archive_size)
    set(header 8)  # past "!<arch>\n"
    while(header LESS archive_size)
        # An ar member's header: name 16, date 12, owner 6, group 6, mode 8, size 10, "`\n".
        math(EXPR mode_at "${header} + 40")
        math(EXPR size_at "${header} + 48")
        file(READ "${package}" member_size OFFSET ${size_at} LIMIT 10)
        string(STRIP "${member_size}" member_size)
        execute_process(
            COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
                sh "${package}" ${mode_at}
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "could not set the modes in ${package}")
        endif()
        # Members start at even offsets.
        math(EXPR header "${header} + 60 + ${member_size} + (${member_size} % 2)")
    endwhile()
endforeach()
