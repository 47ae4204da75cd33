# The same source gives the same bytes: every date that the build or the
# packages record (the .deb files' tar entries, the ZIP's, the PE header of
# puxador.exe) is the source's, SOURCE_DATE_EPOCH. Unset, it is the last
# commit's time; in a release tarball, which carries that time on every file
# (the dist target), CMakeLists.txt's.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PUXADOR_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(PUXADOR_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only the project's own repository: an unpacked tarball may sit inside
    # another one.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND top STREQUAL PROJECT_SOURCE_DIR)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                      OUTPUT_VARIABLE PUXADOR_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT PUXADOR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt PUXADOR_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT PUXADOR_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${PUXADOR_SOURCE_DATE_EPOCH}'")
endif()

# The linker writes the date into a Windows program's header: it links with
# the source's, whatever the caller's environment says when it builds.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${PUXADOR_SOURCE_DATE_EPOCH})
