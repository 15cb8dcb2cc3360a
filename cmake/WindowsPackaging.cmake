# The Windows installer and portable archive: `cpack` in the Windows build folder makes
# limpa-linhas-<version>-win64.exe (NSIS) and limpa-linhas-<version>-win64.zip.
set(CPACK_PACKAGE_NAME limpa-linhas)
set(CPACK_PACKAGE_VENDOR "limpa-linhas")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remover Linhas em Branco")
set(CPACK_PACKAGE_FILE_NAME "limpa-linhas-${PROJECT_VERSION}-win64")
# Where it goes under Program Files, and its Start-menu folder.
set(CPACK_PACKAGE_INSTALL_DIRECTORY "limpa-linhas")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "limpa-linhas")
set(CPACK_GENERATOR NSIS ZIP)
# The installer's own template: CPack's, in Portuguese, with an install for one user beside the
# one for every user (cmake/nsis/).
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/nsis)
# A page that offers to add bin to PATH, for every user or the current one; not by default.
set(CPACK_NSIS_MODIFY_PATH ON)
# The licence: a page of the installer, and a file beside the programs in both packages.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
# The notices of the libraries built into the binaries (CLI11, winpthreads), which their licences
# ask to travel with them.
install(FILES ${PROJECT_SOURCE_DIR}/data/windows/LICENCAS-DE-TERCEIROS.txt DESTINATION .)
# A few lines on what is where, for whoever unpacks the zip.
install(FILES ${PROJECT_SOURCE_DIR}/data/windows/LEIA-ME.txt DESTINATION .)
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)

# A 64-bit installer for a 64-bit program: it sees Program Files and the registry as the program
# does, and needs no 32-bit support on the machine.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# The installer's key, Software\limpa-linhas\limpa-linhas, goes last, and its parent would stay
# behind, empty.
string(APPEND CPACK_NSIS_DEFINES "
!include FileFunc.nsh
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX 'Software\\\\limpa-linhas'
FunctionEnd")
# The installer's own version information, as the programs carry theirs.
string(APPEND CPACK_NSIS_DEFINES "
VIProductVersion ${PROJECT_VERSION}.0
VIFileVersion ${PROJECT_VERSION}.0
VIAddVersionKey /LANG=1046 ProductName 'Remover Linhas em Branco'
VIAddVersionKey /LANG=1046 ProductVersion '${PROJECT_VERSION}'
VIAddVersionKey /LANG=1046 FileVersion '${PROJECT_VERSION}'
VIAddVersionKey /LANG=1046 FileDescription 'Instalador do Remover Linhas em Branco'
VIAddVersionKey /LANG=1046 CompanyName 'limpa-linhas'
VIAddVersionKey /LANG=1046 LegalCopyright 'Copyright (c) 2026 os autores do limpa-linhas (MIT)'")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "Remover Linhas em Branco")
set(CPACK_NSIS_DISPLAY_NAME "Remover Linhas em Branco")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/data/windows/limpa-linhas.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/data/windows/limpa-linhas.ico")
# "Programs and Features" shows the program's own icon.
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\limpa-linhas.exe")
if(LIMPA_HOMEPAGE_URL)
    set(CPACK_NSIS_URL_INFO_ABOUT "${LIMPA_HOMEPAGE_URL}")
endif()
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# Explorer's right-click menu on .txt files and a "Send To" entry, each cleaning the file chosen as
# the window program does when given one: the outcome in a box. SHCTX is HKLM for an install for
# every user, HKCU for one user's; the uninstaller removes both. Backslashes and quotes are
# escaped twice: once for CMake, once for CPack's configuration file.
# Both pass the desktop's mark first; Send To hands every file chosen to one run, which ends in
# one box. The right-click entry, a command line, is run once per file whatever its
# MultiSelectModel: only a verb handler in COM gets the whole selection.
set(limpa_explorer_verb
    "Software\\\\Classes\\\\SystemFileAssociations\\\\.txt\\\\shell\\\\limpa-linhas")
set(limpa_window_program "$INSTDIR\\\\bin\\\\limpa-linhas.exe")
set(limpa_send_to "$SENDTO\\\\Remover linhas em branco.lnk")
# Win+R and the shell's start command find the window program by its name.
set(limpa_app_path
    "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\limpa-linhas.exe")
# "Programs and Features" takes these two as numbers, and shows the size installed, in KiB.
set(limpa_uninstall_key
    "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\limpa-linhas")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  WriteRegStr SHCTX '${limpa_explorer_verb}' '' 'Remover linhas em branco'
  WriteRegStr SHCTX '${limpa_explorer_verb}' 'Icon' '${limpa_window_program},0'
  WriteRegStr SHCTX '${limpa_explorer_verb}\\\\command' '' '\\\"${limpa_window_program}\\\" --desde-o-desktop \\\"%1\\\"'
  CreateShortCut '${limpa_send_to}' '${limpa_window_program}' '--desde-o-desktop'
  WriteRegStr SHCTX '${limpa_app_path}' '' '${limpa_window_program}'
  WriteRegDWORD SHCTX '${limpa_uninstall_key}' 'NoModify' 1
  WriteRegDWORD SHCTX '${limpa_uninstall_key}' 'NoRepair' 1
  \\\${GetSize} '$INSTDIR' '/S=0K' $0 $1 $2
  WriteRegDWORD SHCTX '${limpa_uninstall_key}' 'EstimatedSize' $0
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  DeleteRegKey SHCTX '${limpa_explorer_verb}'
  Delete '${limpa_send_to}'
  DeleteRegKey SHCTX '${limpa_app_path}'
")

# The last page offers to open the window.
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "limpa-linhas.exe")
# The Start-menu entry opens the window: the window program, without arguments.
set(CPACK_PACKAGE_EXECUTABLES "limpa-linhas" "Remover Linhas em Branco")

include(CPack)
