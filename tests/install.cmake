# Installs into an empty prefix, as a user or a packager would, and checks that
# the program and its manual page arrive, unchanged, where users look for them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

foreach(what PROGRAM PAGE)
  set(installed "${PREFIX}/${INSTALLED_${what}}")
  if(NOT EXISTS "${installed}")
    message(FATAL_ERROR "not installed: ${INSTALLED_${what}}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${installed}" "${${what}}"
      RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${INSTALLED_${what}} differs from ${${what}}")
  endif()
endforeach()
