# 64-bit ARM Linux (Raspberry Pi OS 64-bit, Debian arm64), run here under
# qemu-user. Debian package g++-aarch64-linux-gnu; qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PUXADOR_TRIPLET aarch64-linux-gnu)
set(PUXADOR_DEB_ARCH arm64)
set(PUXADOR_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux.cmake)
