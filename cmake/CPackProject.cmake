# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE): the
# archives' entries carry the source's date (cmake/SourceDate.cmake) unless
# the caller set one, and a cross build's Debian packages get their
# dependencies (PackagingDepends.cmake).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PUXADOR_SOURCE_DATE_EPOCH}")
endif()
if(CPACK_PUXADOR_CROSS_DEB)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingDepends.cmake)
endif()
