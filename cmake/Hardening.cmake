# The hardening Debian gives its packages, for every build of the project:
# a stack protector, a relocation table made read-only once it is bound at
# start-up (relro, now), position-independent executables, and checked libc
# calls wherever the compiler optimises (_FORTIFY_SOURCE does nothing without
# it). Sanitizer and fuzzer builds leave the libc calls unchecked: the
# checking variants would bypass the sanitizers' own, finer checks.
option(PUXADOR_HARDEN "Build with the hardening flags of Debian's packages" ON)
if(NOT PUXADOR_HARDEN OR WIN32)
  return()
endif()

# -fPIE everywhere, not POSITION_INDEPENDENT_CODE: that would build the
# static libraries -fPIC, whose calls between their own functions could be
# interposed and so are not inlined (6 % more instructions per append).
add_compile_options(-fstack-protector-strong -fPIE)
add_link_options(LINKER:-z,relro LINKER:-z,now "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")
if(NOT PUXADOR_SANITIZE AND NOT PUXADOR_FUZZ)
  # A compiler that fortifies by default (at another level) is overridden, not warned about.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
