# The Windows installer (CPack's NSIS generator; Debian's nsis) and a ZIP of
# the same files: `cmake --build <dir> --target package`. The installer is
# 64-bit throughout (the program is), installs into Program Files
# (silently with /S), asks for the port and the line settings of its
# Start-menu entry, offers a desktop entry and PATH, and leaves an
# uninstaller. Its script is windows/nsis/NSIS.template.in, made for this
# program (CPack takes the first NSIS.template.in on CMAKE_MODULE_PATH).
#
# The office's guide, LEIAME.txt, goes beside the program, in Portuguese and
# with the line ends Notepad expects, and the Start menu opens it; README
# and the guide pages behind it go along for whoever looks further.
configure_file(${PROJECT_SOURCE_DIR}/windows/LEIAME.txt.in ${PROJECT_BINARY_DIR}/LEIAME.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/LEIAME.txt README.md LICENSE DESTINATION . COMPONENT puxador)
install(FILES ${PUXADOR_GUIDE_PAGES} DESTINATION docs COMPONENT puxador)

list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/windows/nsis)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME puxador)
set(CPACK_PACKAGE_VENDOR "The puxador developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY puxador)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY puxador)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# One package of everything installed (the programs, the guides, the
# licence): CPack drops CPACK_NSIS_DEFINES below from installers made of
# components.

set(CPACK_NSIS_PACKAGE_NAME puxador)
set(CPACK_NSIS_DISPLAY_NAME "puxador ${PROJECT_VERSION}")
# A 64-bit installer: a 32-bit one would install into "Program Files (x86)"
# and see the 32-bit view of the registry (and Wine without its 32-bit half
# cannot run it at all). The line goes near the top of the script, where
# NSIS still takes it.
# SetDateSave off: the installed files carry no date in the installer (it
# would be the build's, and two builds would differ).
set(CPACK_NSIS_DEFINES "Target amd64-unicode\n  SetDateSave off")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_MUI_ICON ${PROJECT_BINARY_DIR}/windows/puxador.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_BINARY_DIR}/windows/puxador.ico)

set(CPACK_PUXADOR_SOURCE_DATE_EPOCH ${PUXADOR_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)

include(CPack)
