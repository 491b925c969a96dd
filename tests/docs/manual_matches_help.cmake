cmake_minimum_required(VERSION 3.25)
# Compares every help block of the tool's manual with the tool's own output.
#   -DTOOL=<quillotron> -DMANUAL=<docs/quillotron.md>
# A help block is a fenced block whose first line is "$ quillotron [SUB] --help";
# the rest of the block must equal what that command prints, with the tool's
# path in its usage line written as "quillotron". Every subcommand that
# `quillotron --help` lists (but help itself) must have a block.
file(READ "${MANUAL}" manual)
string(REPLACE "\r\n" "\n" manual "${manual}")
string(REPLACE ";" "\\;" manual "${manual}")
string(REPLACE "\n" ";" lines "${manual}")

set(failures "")
set(documented "")
set(in_block FALSE)
set(command "")
set(expected "")

function(check_block command expected)
  separate_arguments(words UNIX_COMMAND "${command}")
  list(REMOVE_AT words 0)  # "quillotron"
  execute_process(COMMAND "${TOOL}" ${words}
                  RESULT_VARIABLE code OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
  string(REPLACE "${TOOL}" "quillotron" printed "${printed}")
  string(REGEX REPLACE "\n+$" "" printed "${printed}")
  string(REGEX REPLACE "\n+$" "" expected "${expected}")
  if(NOT code EQUAL 0)
    set(failures "${failures}`${command}` exited ${code}: ${errors}\n" PARENT_SCOPE)
  elseif(NOT printed STREQUAL expected)
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/help_expected.txt" "${expected}\n")
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/help_printed.txt" "${printed}\n")
    execute_process(COMMAND diff -u "${CMAKE_CURRENT_BINARY_DIR}/help_expected.txt"
                                    "${CMAKE_CURRENT_BINARY_DIR}/help_printed.txt"
                    OUTPUT_VARIABLE difference)
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/help_expected.txt" "${CMAKE_CURRENT_BINARY_DIR}/help_printed.txt")
    set(failures "${failures}`${command}` prints other text than docs/quillotron.md shows \
(update the manual's block; - manual, + tool):\n${difference}\n" PARENT_SCOPE)
  endif()
endfunction()

foreach(line IN LISTS lines)
  if(in_block)
    if(line STREQUAL "```")
      check_block("${command}" "${expected}")
      set(in_block FALSE)
    else()
      string(APPEND expected "${line}\n")
    endif()
  elseif(line MATCHES "^\\$ (quillotron( [a-z]+)? --help)$")
    set(command "${CMAKE_MATCH_1}")
    set(expected "")
    set(in_block TRUE)
    if(CMAKE_MATCH_2)
      string(STRIP "${CMAKE_MATCH_2}" name)
      list(APPEND documented "${name}")
    endif()
  endif()
endforeach()

# Every subcommand the tool lists has its block.
execute_process(COMMAND "${TOOL}" --help OUTPUT_VARIABLE top)
string(REGEX MATCH "Subcommands:\n.*" listed "${top}")
string(REPLACE "\n" ";" listed "${listed}")
foreach(entry IN LISTS listed)
  if(entry MATCHES "^  ([a-z]+) ")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name STREQUAL "help" AND NOT name IN_LIST documented)
      string(APPEND failures "docs/quillotron.md has no block for `quillotron ${name} --help`\n")
    endif()
  endif()
endforeach()

if(failures)
  message("${failures}")
  message(FATAL_ERROR "docs/quillotron.md does not show the tool's --help as it is")
endif()
list(LENGTH documented count)
message("the manual shows the --help of the tool and of ${count} subcommands, as the tool prints them")
