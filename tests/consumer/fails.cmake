# x fails with 255, with its 1930 bytes, run under EMULATOR where there is one.
execute_process(COMMAND ${EMULATOR} ${X} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(LENGTH "${out}" length)
if(NOT status EQUAL 255 OR NOT length EQUAL 1930 OR NOT out MATCHES "i = 254\n$" OR err)
  message(FATAL_ERROR "${EMULATOR} ${X}: status ${status}, ${length} bytes, standard error '${err}'")
endif()
