# The release's facts, written once: the package's name, version, summary,
# description and the licence of x's own code (an SPDX expression) here, its maintainer and date from release/changelog's top
# entry. CMakeLists.txt includes this file; release/facts.py runs it,
# `cmake -P cmake/facts.cmake`, for the facts as shell assignments.
set(X_NAME numbered-lines)
set(X_VERSION 1.0.0)
set(X_LICENSE ISC)
set(X_SUMMARY "write 255 numbered lines and exit with status 255")
set(X_DESCRIPTION
    "The program x writes 255 numbered lines, from i = 0 to i = 254, to standard
output and exits with status 255. It takes no input: its arguments, its
environment and standard input are all ignored.")
include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(fact NAME VERSION LICENSE SUMMARY DESCRIPTION CHANGELOG_MAINTAINER)
    string(REPLACE "'" "'\\''" value "${X_${fact}}")
    string(REGEX REPLACE "^CHANGELOG_" "" fact ${fact})
    string(TOLOWER ${fact} fact)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${fact}='${value}'")
  endforeach()
endif()
