# Runs the quillotron tool once and checks what it did.
#   -DTOOL=<tool> [-DEMULATOR=<wine>] -DARGS=<arg>|<arg>|...
#   [-DEXPECT_CODE=<n>]              the exit code (default 0)
#   [-DEXPECT_OUT=<regex>|<regex>]   each must match stdout
#   [-DEXPECT_ERR=<regex>|<regex>]   each must match stderr
#   [-DINPUT_FILE=<file>]            the run's standard input (a pipe from the file)
#   [-DREMOVE=<path>|<path>]         files removed before the run (outputs of the last one)
#   [-DABSENT=<path>|<path>]         files that must not exist afterwards (removed first)
#   [-DPRESENT=<path>|<path>]        files that must exist afterwards
#   [-DJSON_OUT=1]                   stdout must be one JSON object
#   [-DHASH_FILE=<file> -DRAW_OUTPUT=<file>]
#                                    the "hash" line of stdout and the SHA-256
#                                    of RAW_OUTPUT must match HASH_FILE's lines
#                                    "fnv1a-64 audio <hex>, all outputs <hex>"
#                                    and "sha256 <hex>"
# Lists use | because ; would split the arguments on their way here.
foreach(list ARGS EXPECT_OUT EXPECT_ERR REMOVE ABSENT PRESENT)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
if(NOT DEFINED EXPECT_CODE)
  set(EXPECT_CODE 0)
endif()
foreach(path ${REMOVE} ${ABSENT})
  file(REMOVE "${path}")
endforeach()

set(input_option "")
if(DEFINED INPUT_FILE)
  set(input_option INPUT_FILE "${INPUT_FILE}")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGS} ${input_option}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("exit code ${code}\n--- stdout\n${out}--- stderr\n${err}---")

set(failures "")
if(NOT code STREQUAL EXPECT_CODE)
  string(APPEND failures "exit code ${code}, expected ${EXPECT_CODE}\n")
endif()
# Each regex after `what` must match the text of the variable `text_variable`.
function(expect_matches text_variable what)
  foreach(regex ${ARGN})
    if(NOT "${${text_variable}}" MATCHES "${regex}")
      string(APPEND failures "${what} does not match: ${regex}\n")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
expect_matches(out stdout ${EXPECT_OUT})
expect_matches(err stderr ${EXPECT_ERR})
# Errors are one line.
string(REGEX MATCHALL "\n" err_lines "${err}")
list(LENGTH err_lines err_line_count)
if(NOT EXPECT_CODE STREQUAL "0" AND err_line_count GREATER 1)
  string(APPEND failures "the error takes ${err_line_count} lines, not one\n")
endif()
foreach(path ${ABSENT})
  if(EXISTS "${path}")
    string(APPEND failures "${path} was written\n")
  endif()
  file(GLOB leftovers "${path}.part-*")
  if(leftovers)
    string(APPEND failures "temporary files left: ${leftovers}\n")
  endif()
endforeach()
foreach(path ${PRESENT})
  if(NOT EXISTS "${path}")
    string(APPEND failures "${path} was not written\n")
  endif()
endforeach()

if(JSON_OUT)
  string(JSON json_type ERROR_VARIABLE json_error TYPE "${out}")
  if(json_error OR NOT json_type STREQUAL "OBJECT")
    string(APPEND failures "stdout is not a JSON object: ${json_error}\n")
  endif()
endif()

if(HASH_FILE)
  file(STRINGS "${HASH_FILE}" expected_lines)
  foreach(line ${expected_lines})
    if(line MATCHES "^fnv1a-64 ")
      string(FIND "${out}" "hash         ${line}" found)
      if(found LESS 0)
        string(APPEND failures "the render's hash differs from the committed '${line}'\n")
      endif()
    elseif(line MATCHES "^sha256 ([0-9a-f]+)$")
      file(SHA256 "${RAW_OUTPUT}" actual)
      if(NOT actual STREQUAL CMAKE_MATCH_1)
        string(APPEND failures "sha256 of ${RAW_OUTPUT} is ${actual}, committed ${CMAKE_MATCH_1}\n")
      endif()
    endif()
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
