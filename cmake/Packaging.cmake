# Debian packages through CPack: `cpack -G DEB` in a build directory. Two
# packages from one build: puxador (the program, for the office PC) and
# puxador-qrdsim (the simulated machine, for whoever checks a cable or a
# set-up); a PC beside a real machine has no need of the second. Their
# library dependencies come from the binaries (dpkg-shlibdeps, in dpkg-dev;
# for another machine's build, PackagingDepends.cmake).
# Each carries what Debian asks of a package: a machine-readable copyright
# file made from LICENSE, the changelog (cmake/debian/changelog.in, an entry
# a release), and programs stripped as dh_strip strips them.
set(PUXADOR_PACKAGE_MAINTAINER "The puxador developers <puxador-dev@lists.puxador.org>")
set(PUXADOR_QRDSIM_PACKAGE puxador-qrdsim)

# ---- the files each package holds in /usr/share/doc/<package> --------------
set(debianDir ${CMAKE_CURRENT_LIST_DIR}/debian)
set(packageDir ${CMAKE_BINARY_DIR}/debian)

# copyright: LICENSE is the title, the notice, then the licence text, which
# the format wants indented by one space, with " ." for a blank line.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE does not start with 'MIT License', a line 'Copyright (c) <year> <holder>' and blank lines")
endif()
set(PUXADOR_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" PUXADOR_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " PUXADOR_LICENSE_TEXT " ${PUXADOR_LICENSE_TEXT}")
configure_file(${debianDir}/copyright.in ${packageDir}/copyright @ONLY)

# changelog.gz, compressed as Debian does (gzip -9n: no name or time stamp
# inside). The packages are native (upstream packages them, so the version
# has no Debian revision), and the newest entry must be the version built.
file(STRINGS ${debianDir}/changelog.in newestEntry LIMIT_COUNT 1)
if(NOT newestEntry MATCHES "^puxador \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in: the newest entry is not ${PROJECT_VERSION}: ${newestEntry}")
endif()
configure_file(${debianDir}/changelog.in ${packageDir}/changelog @ONLY)
add_custom_command(OUTPUT ${packageDir}/changelog.gz
  COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${packageDir}/changelog ${packageDir}/changelog.gz
  DEPENDS ${packageDir}/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${packageDir}/changelog.gz)

install(FILES ${packageDir}/copyright ${packageDir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT puxador)
install(FILES ${packageDir}/copyright ${packageDir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PUXADOR_QRDSIM_PACKAGE} COMPONENT qrdsim)

# Stripping (cpack's CPACK_STRIP_FILES, `cmake --install --strip`) also drops
# what dh_strip drops: the symbols no relocation needs, and the compilers'
# .comment and .note sections.
foreach(program puxador qrdsim)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                              --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${program})
endforeach()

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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PUXADOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(CMAKE_CROSSCOMPILING)
  # For another machine (a toolchain file): its architecture, not this
  # one's, and dependencies read from the programs at packaging time.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PUXADOR_DEB_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_PUXADOR_CROSS_DEB ON)
  set(CPACK_PUXADOR_OBJDUMP ${CMAKE_OBJDUMP})
  set(CPACK_PUXADOR_BINARY_DIR ${CMAKE_BINARY_DIR})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_DEBIAN_PUXADOR_PACKAGE_NAME puxador)
set(CPACK_DEBIAN_PUXADOR_DESCRIPTION
"receives the QRD500's cheque report and writes it as a dBASE III table
puxador listens on a serial port (COM1, COM2, or any device named in
PUXADOR_COM1 and PUXADOR_COM2, such as a USB adapter) for the one report a
QRD500 cheque-printing machine sends, checks its frame and checksum, and
writes one record per cheque into qrdout.dbf in the current directory.
It only listens: nothing is ever sent to the machine. Exit status 1 means
success.")

set(CPACK_DEBIAN_QRDSIM_PACKAGE_NAME ${PUXADOR_QRDSIM_PACKAGE})
set(CPACK_DEBIAN_QRDSIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_QRDSIM_PACKAGE_SUGGESTS puxador)
set(CPACK_DEBIAN_QRDSIM_DESCRIPTION
"simulated QRD500 for trying puxador and checking serial cables
qrdsim plays the QRD500 cheque-printing machine: it sends one report frame,
from a file of cheques or random ones, on a pseudo-terminal of its own or a
serial device, and can spoil it on purpose (garbage, a wrong checksum,
silence, an oversized length).")

set(CPACK_PUXADOR_SOURCE_DATE_EPOCH ${PUXADOR_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)

include(CPack)
