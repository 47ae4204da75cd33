# `cmake --build` runs make one job at a time unless it is told -j. With the
# Makefile generator, the build goes through a small wrapper that asks make
# for one job per core when the caller chose no number of its own. Ninja
# builds in parallel by itself.
if(CMAKE_GENERATOR MATCHES "Makefiles" AND NOT CMAKE_MAKE_PROGRAM MATCHES "parallel-make$")
  set(PUXADOR_REAL_MAKE "${CMAKE_MAKE_PROGRAM}" CACHE INTERNAL "The make that parallel-make runs")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/parallel-make.in ${CMAKE_BINARY_DIR}/parallel-make @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_MAKE_PROGRAM "${CMAKE_BINARY_DIR}/parallel-make" CACHE FILEPATH
      "make, with one job per core unless -j is given" FORCE)
endif()
