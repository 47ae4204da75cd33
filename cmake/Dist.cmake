# cmake -DSOURCE_DIR=<source> -DOUTPUT=<file.tar.gz> -DPREFIX=<top directory> -P Dist.cmake
# The release tarball (the dist target): the tracked files of the last
# commit, under PREFIX/, each with the commit's time, which a build from the
# tarball takes for its dates (SourceDate.cmake). git archive writes the
# same bytes for the same commit.
find_package(Git QUIET)
if(NOT GIT_FOUND)
  message(FATAL_ERROR "dist: git is not installed (Debian package git)")
endif()
if(NOT EXISTS ${SOURCE_DIR}/.git)
  message(FATAL_ERROR "dist: ${SOURCE_DIR} is no git repository (a release tarball is made from one)")
endif()
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changes RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dist: git status failed in ${SOURCE_DIR}")
endif()
if(changes)
  message(WARNING "dist: the tarball holds the last commit; these changes are not in it:\n${changes}")
endif()
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} archive --format=tar.gz --prefix=${PREFIX}/
                        -o ${OUTPUT} HEAD
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dist: git archive failed")
endif()
message(STATUS "dist: ${OUTPUT}")
