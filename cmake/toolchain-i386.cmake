# 32-bit PC Linux (Debian i386). Debian package g++-i686-linux-gnu.
#
# Programs for the target name /lib/ld-linux.so.2 and are run here under
# qemu-user (scripts/package), which shows them their own name in
# /proc/self/exe, where the program looks for its catalogue.
#
# With -DPUXADOR_RUN_HERE=ON (the preset i386-test) the programs run here
# natively instead: they name the cross toolchain's own loader and
# libraries, and run on no other machine. (Debian's libc6-i386 loader with
# the cross C library, a slightly different build, crashed a forked child;
# started through the cross loader by name, a program finds the loader in
# /proc/self/exe and no catalogue beside itself.)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PUXADOR_TRIPLET i686-linux-gnu)
set(PUXADOR_DEB_ARCH i386)
set(PUXADOR_QEMU_ARCH i386)
if(PUXADOR_RUN_HERE)
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,--dynamic-linker=/usr/${PUXADOR_TRIPLET}/lib/ld-linux.so.2 -Wl,-rpath,/usr/${PUXADOR_TRIPLET}/lib")
  set(PUXADOR_TARGET_RUNNER "")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux.cmake)
