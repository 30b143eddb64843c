# Finds what runs the platform's programs here, the table's run column, as
# target_emulator (empty where this machine runs them itself); a missing one
# stops the build now rather than every test later.
if(target_run STREQUAL "-")
  set(target_emulator "")
else()
  find_program(X_EMULATOR ${target_run})
  if(NOT X_EMULATOR)
    string(REPLACE "," " " packages ${target_packages})
    message(FATAL_ERROR "${target_run} runs the tests of ${X_TARGET}, and it is missing: "
                        "install the Debian packages ${packages}")
  endif()
  set(target_emulator ${X_EMULATOR})
endif()
