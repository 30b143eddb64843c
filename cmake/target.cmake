# Reads the line of ../targets whose triple is X_TARGET, for the toolchain
# files: target_deb, target_runtime, target_run, and target_cpu, the
# triple's first word.
set(X_TARGET "" CACHE STRING "GNU triple of the target, as in the table of targets")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES X_TARGET)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../targets line REGEX "^[^# ]+ +${X_TARGET} ")
if(NOT line)
  message(FATAL_ERROR "X_TARGET '${X_TARGET}' is not a triple in the table of targets")
endif()
string(REGEX REPLACE " +" ";" line "${line}")
list(GET line 2 target_deb)
list(GET line 3 target_runtime)
list(GET line 4 target_run)
string(REGEX MATCH "^[^-]+" target_cpu "${X_TARGET}")
