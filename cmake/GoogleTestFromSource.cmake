# GoogleTest for a cross build: Debian ships its sources (package
# googletest), not libraries for MinGW, so the tests build them here with the
# cross compiler. Never downloaded. Sets PUXADOR_BUILD_TESTS and, when it is
# on, the targets GTest::gtest and GTest::gtest_main.
set(PUXADOR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built with the cross compiler for the tests")

set(PUXADOR_BUILD_TESTS OFF)
if(EXISTS ${PUXADOR_GTEST_SOURCE_DIR}/CMakeLists.txt)
  if(PUXADOR_TESTS)  # ON, or AUTO
    set(PUXADOR_BUILD_TESTS ON)
  endif()
elseif(PUXADOR_TESTS AND NOT PUXADOR_TESTS STREQUAL "AUTO")
  message(FATAL_ERROR "No GoogleTest sources in ${PUXADOR_GTEST_SOURCE_DIR} (Debian package googletest)")
endif()

if(PUXADOR_BUILD_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own warning flags, not ours (it is not the project's code).
  add_subdirectory(${PUXADOR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest 1.11 and later name its targets GTest::gtest(_main) itself.
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
