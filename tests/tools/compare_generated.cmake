# Runs GENERATOR with OUTPUT as its argument and compares OUTPUT with COMMITTED.
# [-DEMULATOR=<wine>] runs a Windows generator.
execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${OUTPUT} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed with ${code}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${COMMITTED} is not what ${GENERATOR} writes now: regenerate and commit it")
endif()
