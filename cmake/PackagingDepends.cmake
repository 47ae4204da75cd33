# Read by cpack (CPackProject.cmake) when a cross build makes its Debian
# packages. dpkg-shlibdeps cannot work out their dependencies: it
# looks for the target's C library among this machine's packages, and the
# cross compilers' copy of it is no package of the target's. The programs
# link their C++ runtime statically and need the C library alone, so each
# package depends on libc6 of the newest symbol version its program
# references, which is what dpkg-shlibdeps gives for a native build
# (scripts/package compares the two there).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

function(puxador_libc_depends program out)
  execute_process(COMMAND "${CPACK_PUXADOR_OBJDUMP}" -T "${program}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_PUXADOR_OBJDUMP} -T ${program} failed")
  endif()
  execute_process(COMMAND "${CPACK_PUXADOR_OBJDUMP}" -p "${program}"
                  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
  foreach(library IN LISTS needed)
    string(REGEX REPLACE "NEEDED +" "" library "${library}")
    if(NOT library MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+)$")
      message(FATAL_ERROR "${program} needs ${library}, which is not the C library: its dependency cannot be worked out here")
    endif()
  endforeach()
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${symbols}")
  if(NOT versions)
    message(FATAL_ERROR "${program} references no versioned C library symbol")
  endif()
  set(newest 0)
  foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" version "${version}")
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  set(${out} "libc6 (>= ${newest})" PARENT_SCOPE)
endfunction()

puxador_libc_depends("${CPACK_PUXADOR_BINARY_DIR}/puxador" CPACK_DEBIAN_PUXADOR_PACKAGE_DEPENDS)
puxador_libc_depends("${CPACK_PUXADOR_BINARY_DIR}/tools/qrdsim" CPACK_DEBIAN_QRDSIM_PACKAGE_DEPENDS)
