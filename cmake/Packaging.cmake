# Debian packages through CPack: `cpack -G DEB` in a build directory. Two
# packages from one build: puxador (the program, for the office PC) and
# puxador-qrdsim (the simulated machine, for whoever checks a cable or a
# set-up); a PC beside a real machine has no need of the second. Their
# library dependencies come from the binaries (dpkg-shlibdeps, in dpkg-dev).
set(PUXADOR_PACKAGE_MAINTAINER "puxador maintainers <puxador@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME puxador)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PUXADOR_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
# Each package's description below starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_COMPONENTS_ALL puxador qrdsim)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PUXADOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PUXADOR_PACKAGE_NAME puxador)
set(CPACK_DEBIAN_PUXADOR_DESCRIPTION
"receives the QRD500's cheque report and writes it as a dBASE III table
puxador listens on a serial port (COM1, COM2, or any device named in
PUXADOR_COM1 and PUXADOR_COM2, such as a USB adapter) for the one report a
QRD500 cheque-printing machine sends, checks its frame and checksum, and
writes one record per cheque into qrdout.dbf in the current directory.
It only listens: nothing is ever sent to the machine. Exit status 1 means
success.")

set(CPACK_DEBIAN_QRDSIM_PACKAGE_NAME puxador-qrdsim)
set(CPACK_DEBIAN_QRDSIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_QRDSIM_PACKAGE_SUGGESTS puxador)
set(CPACK_DEBIAN_QRDSIM_DESCRIPTION
"simulated QRD500 for trying puxador and checking serial cables
qrdsim plays the QRD500 cheque-printing machine: it sends one report frame,
from a file of cheques or random ones, on a pseudo-terminal of its own or a
serial device, and can spoil it on purpose (garbage, a wrong checksum,
silence, an oversized length).")

include(CPack)
