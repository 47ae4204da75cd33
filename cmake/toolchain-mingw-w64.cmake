# Cross-building puxador.exe for 64-bit Windows with Debian's MinGW-w64.
#
# The -posix compilers by name: with them std::thread and std::mutex work,
# and installing the -win32 flavour beside them switches the plain
# x86_64-w64-mingw32-g++ to a thread model that has neither.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PUXADOR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PUXADOR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PUXADOR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PUXADOR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PUXADOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc and winpthread linked in: the program then needs no DLL
# beyond Windows' own, and the office PC no MinGW runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the test programs under Wine, in the
# build directory's own prefix, where no real serial device can be opened.
get_filename_component(PUXADOR_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PUXADOR_WINE_RUN}")
