cmake_minimum_required(VERSION 3.25)
# `quillotron render IN - | head -c 100000`: the render must end with
# "cannot write standard output: broken pipe", exit code 4, and leave no
# file in FOLDER.
#   -DTOOL=<quillotron> [-DEMULATOR=<wine>] -DMODULE=<Module.sem> -DINPUT=<wav> -DFOLDER=<dir>
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
execute_process(
  COMMAND ${EMULATOR} "${TOOL}" render "${INPUT}" - --module "${MODULE}" --quiet --repeat On --duration 600s
          --positions "${FOLDER}/p.csv"
  COMMAND head -c 100000
  RESULTS_VARIABLE codes ERROR_VARIABLE errors OUTPUT_QUIET)
list(GET codes 0 code)
file(GLOB left "${FOLDER}/*")
string(REPLACE "\r" "" errors "${errors}")
if(NOT code EQUAL 4 OR NOT errors STREQUAL "quillotron render: cannot write standard output: broken pipe\n" OR left)
  message(FATAL_ERROR "exit code ${code}, stderr \"${errors}\", left: ${left}")
endif()
file(REMOVE_RECURSE "${FOLDER}")
