# 32-bit PC Linux (Debian i386). Debian package g++-i686-linux-gnu.
#
# This machine's kernel runs the programs natively, with the cross
# toolchain's own loader and C library: Debian's libc6-i386 loader with the
# cross C library (a slightly different build) crashed a forked child.
# Programs for the target name /lib/ld-linux.so.2 and are started here
# through the cross loader (PUXADOR_TARGET_RUNNER). With
# -DPUXADOR_RUN_HERE=ON (the preset i386-test) they name the cross loader
# and its libraries themselves and run here as they are, which a program
# that looks at /proc/self/exe (the catalogue's directory) needs: started
# through a loader, that is the loader. Such programs run on no other
# machine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PUXADOR_TRIPLET i686-linux-gnu)
set(PUXADOR_DEB_ARCH i386)
set(PUXADOR_QEMU_ARCH i386)
if(PUXADOR_RUN_HERE)
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,--dynamic-linker=/usr/${PUXADOR_TRIPLET}/lib/ld-linux.so.2 -Wl,-rpath,/usr/${PUXADOR_TRIPLET}/lib")
  set(PUXADOR_TARGET_RUNNER "")
else()
  set(PUXADOR_TARGET_RUNNER /usr/${PUXADOR_TRIPLET}/lib/ld-linux.so.2 --library-path /usr/${PUXADOR_TRIPLET}/lib)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux.cmake)
