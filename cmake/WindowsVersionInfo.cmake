# Version information for a Windows binary: limpa_version_info(TARGET FILE_NAME TYPE DESCRIPTION),
# TYPE being VFT_APP or VFT_DLL.
function(limpa_version_info target file_name file_type description)
    set(LIMPA_VERSION_FILE_NAME ${file_name})
    set(LIMPA_VERSION_FILE_TYPE ${file_type})
    set(LIMPA_VERSION_DESCRIPTION ${description})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/data/windows/version_info.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
