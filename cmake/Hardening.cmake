# Debian's hardening for the Linux builds: stack protectors, fortified calls where the compiler
# optimises, relocations read-only and bound at start, position-independent executables.
option(LIMPA_HARDENING "Build with Debian's hardening flags (Linux)" ON)
if(NOT LIMPA_HARDENING OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

# A distribution's own flags (CXXFLAGS and LDFLAGS, as dpkg-buildflags gives them) stand as
# given: each default below applies only where they say nothing of it, so that none is lowered.
set(builder_link_flags
    "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_MODULE_LINKER_FLAGS}")
function(harden_compile_unless_given given)
    if(NOT CMAKE_CXX_FLAGS MATCHES "${given}")
        add_compile_options(${ARGN})
    endif()
endfunction()
function(harden_link_unless_given given)
    if(NOT builder_link_flags MATCHES "${given}")
        add_link_options(${ARGN})
    endif()
endfunction()

harden_compile_unless_given("-f(no-)?stack-protector" -fstack-protector-strong)
harden_compile_unless_given("-f(no-)?stack-clash-protection" -fstack-clash-protection)
harden_compile_unless_given("-Wformat( |$)" -Wformat)
harden_compile_unless_given("format-security" -Werror=format-security)
# _FORTIFY_SOURCE needs optimisation (a Debug build would only warn); -U first, as some
# compilers define it already.
harden_compile_unless_given("_FORTIFY_SOURCE"
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>" "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
harden_link_unless_given("-z,? *relro" -Wl,-z,relro)
harden_link_unless_given("-z,? *now" -Wl,-z,now)

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
