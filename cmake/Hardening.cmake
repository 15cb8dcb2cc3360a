# Debian's hardening for the Linux builds: stack protectors, fortified calls where the compiler
# optimises, relocations read-only and bound at start, position-independent executables.
option(LIMPA_HARDENING "Build with Debian's hardening flags (Linux)" ON)
if(NOT LIMPA_HARDENING OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
# _FORTIFY_SOURCE needs optimisation (a Debug build would only warn); -U first, as some
# compilers define it already.
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro,-z,now)

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
