# The Windows installer (CPack's NSIS generator; Debian's nsis) and a ZIP of
# the same files: `cmake --build <dir> --target package`. The installer is
# 64-bit throughout (the program is), installs into Program Files
# (silently with /S), offers to put its folder on PATH, and leaves an
# uninstaller.
install(FILES README.md LICENSE DESTINATION . COMPONENT puxador)
install(FILES ${PUXADOR_GUIDE_PAGES} DESTINATION docs COMPONENT puxador)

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
# One package of everything installed (the program, README and the guide
# pages, the licence):
# CPack drops CPACK_NSIS_DEFINES below from installers made of components.

set(CPACK_NSIS_PACKAGE_NAME puxador)
set(CPACK_NSIS_DISPLAY_NAME "puxador ${PROJECT_VERSION}")
# A 64-bit installer: a 32-bit one would install into "Program Files (x86)"
# and see the 32-bit view of the registry (and Wine without its 32-bit half
# cannot run it at all). The line goes near the top of CPack's script, where
# NSIS still takes it.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)

include(CPack)
