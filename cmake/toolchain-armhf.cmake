# 32-bit ARM Linux with hardware floating point (Raspberry Pi OS 32-bit,
# Debian armhf), run here under qemu-user. Debian package
# g++-arm-linux-gnueabihf; qemu-user-static.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(PUXADOR_TRIPLET arm-linux-gnueabihf)
set(PUXADOR_DEB_ARCH armhf)
set(PUXADOR_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux.cmake)
