# 32-bit PC Linux (Debian i386). Debian package g++-i686-linux-gnu.
#
# This machine's kernel runs the programs natively, through the cross
# toolchain's own loader and C library: Debian's libc6-i386 loader with the
# cross C library (a slightly different build) crashed a forked child.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PUXADOR_TRIPLET i686-linux-gnu)
set(PUXADOR_DEB_ARCH i386)
set(PUXADOR_QEMU_ARCH i386)
set(PUXADOR_TARGET_RUNNER /usr/${PUXADOR_TRIPLET}/lib/ld-linux.so.2 --library-path /usr/${PUXADOR_TRIPLET}/lib)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux.cmake)
