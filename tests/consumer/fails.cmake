# x fails with 255, and its last line is i = 254.
execute_process(COMMAND ${X} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(LENGTH "${out}" length)
if(NOT status EQUAL 255 OR NOT length EQUAL 1930 OR NOT out MATCHES "i = 254\n$" OR err)
  message(FATAL_ERROR "${X}: status ${status}, ${length} bytes, standard error '${err}'")
endif()
