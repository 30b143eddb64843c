# Finds the platform's emulator, what runs its programs here (the table's
# emulator column: qemu-CPU, wine or node), as X_EMULATOR, empty where this
# machine runs them itself; a missing one stops the build now rather than
# every test later.
if(target_emulator STREQUAL "-")
  set(X_EMULATOR "")
else()
  find_program(X_EMULATOR ${target_emulator})
  if(NOT X_EMULATOR)
    string(REPLACE "," " " packages ${target_packages})
    message(FATAL_ERROR "${target_emulator} runs the tests of ${X_TARGET}, and it is missing: "
                        "install the Debian packages ${packages}")
  endif()
endif()
