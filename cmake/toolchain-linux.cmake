# Cross-building for another Linux machine with Debian's cross compilers
# (g++-<triplet>), included by toolchain-arm64.cmake, toolchain-armhf.cmake
# and toolchain-i386.cmake once they have set PUXADOR_TRIPLET,
# PUXADOR_DEB_ARCH (the packages' Architecture) and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${PUXADOR_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PUXADOR_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${PUXADOR_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How this machine runs the target's programs (ctest, gtest_discover_tests,
# the end-to-end tests' children, scripts/package): named on each command,
# never registered with the kernel. qemu-user unless the toolchain file set
# a runner of its own (empty: the programs run here as they are).
if(NOT DEFINED PUXADOR_TARGET_RUNNER)
  set(PUXADOR_TARGET_RUNNER /usr/bin/qemu-${PUXADOR_QEMU_ARCH}-static -L /usr/${PUXADOR_TRIPLET})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PUXADOR_TARGET_RUNNER})
