# File names beyond ASCII, on every build: inspect, render and prepare take
# and write them, JSON holds them as UTF-8, errors quote them (in double
# quotes on Windows), and render finds the Module.sem beside itself in a
# folder whose name has one.
#   -DTOOL=<quillotron> [-DEMULATOR=<wine>] -DMODULE=<Module.sem>
#   -DEXAMPLE=<a WAVE file the module plays> -DREFUSED=<one it refuses>
#   -DSCRATCH=<folder> -DWINDOWS=<ON|OFF>
set(folder "${SCRATCH}/unicode names")
file(REMOVE_RECURSE "${folder}")
file(MAKE_DIRECTORY "${folder}")
set(handel "${folder}/Händel – Chor.wav")
set(chorus "${folder}/合唱ループ.wav")
set(output "${folder}/出力 ❄.wav")
file(COPY_FILE "${EXAMPLE}" "${handel}")
file(COPY_FILE "${REFUSED}" "${chorus}")

set(failures "")
# run(<name> <expected exit code> <arg>...): the output in ${name}_out, ${name}_err.
function(run name code)
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("--- ${name}: exit ${result}\n${out}${err}")
  if(NOT result STREQUAL code)
    string(APPEND failures "${name}: exit code ${result}, expected ${code}\n")
  endif()
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
function(expect name text regex)
  if(NOT "${text}" MATCHES "${regex}")
    string(APPEND failures "${name}: does not match: ${regex}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
function(expect_file name path)
  if(NOT EXISTS "${path}")
    string(APPEND failures "${name}: ${path} was not written\n")
  endif()
  file(GLOB leftovers "${folder}/*.part-*")
  if(leftovers)
    string(APPEND failures "${name}: left ${leftovers}\n")
  endif()
  file(REMOVE "${path}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

run(inspect 1 inspect "${handel}" "${chorus}")
expect(inspect "${inspect_out}" "Händel – Chor\\.wav: plays")
expect(inspect "${inspect_out}" "合唱ループ\\.wav: refused")

run(json 1 inspect --json "${chorus}")
expect(json "${json_out}" "\"[^\"]*合唱ループ\\.wav\"")
string(JSON parsed ERROR_VARIABLE json_error GET "${json_out}" 0)
if(json_error)
  string(APPEND failures "json: not JSON: ${json_error}\n")
endif()

run(render 0 render "${handel}" "${output}" --module "${MODULE}" --quiet --duration 0.2s)
expect_file(render "${output}")
run(prepare 0 prepare "${chorus}" "${output}")
expect(prepare "${prepare_out}" "wrote +[^\n]*出力 ❄\\.wav")
expect_file(prepare "${output}")
# A file the code page cannot write: the host could not hand it to the
# module, which render says (as inspect does), and plays it through its
# short name for an audition.
file(COPY_FILE "${EXAMPLE}" "${chorus}")
run(render_chorus 0 render "${chorus}" "${output}" --module "${MODULE}" --quiet --duration 0.2s)
expect(render_chorus "${render_chorus_out}" "sound +frames [0-9]+ \\.\\.")
if(WINDOWS)
  expect(render_chorus "${render_chorus_err}"
         "^quillotron render: warning: \"[^\n]*合唱ループ\\.wav\": the host cannot hand it to the module: [^\n]*short name \"[^\n]*\\(rename the file or move it[^\n]*\\)\n$")
  expect(render_chorus "${render_chorus_out}" "input +played through its short name")
else()
  expect(render_chorus "${render_chorus_err}" "^$")
endif()
expect_file(render_chorus "${output}")

run(missing 3 inspect "${folder}/ないファイル ❄.wav")
if(WINDOWS)
  expect(missing "${missing_err}" "cannot read \"[^\n]*ないファイル ❄\\.wav\": no such file")
else()
  expect(missing "${missing_err}" "cannot read [^\n]*ないファイル ❄\\.wav: no such file")
endif()

# The tool and its module copied into a folder named for its user.
set(home "${folder}/Jörg Synth")
file(MAKE_DIRECTORY "${home}")
get_filename_component(tool_name "${TOOL}" NAME)
file(COPY_FILE "${TOOL}" "${home}/${tool_name}")
file(COPY_FILE "${MODULE}" "${home}/Module.sem")
set(TOOL "${home}/${tool_name}")
run(beside 0 render "${handel}" "${output}" --quiet --duration 0.2s)
expect(beside "${beside_out}" "sound +frames [0-9]+ \\.\\.")
expect_file(beside "${output}")
run(validate 0 validate "${home}/Module.sem" --check exports)

# validate with a temporary folder whose path holds letters outside ASCII
# and outside the ANSI code page, as an account's %TEMP% may
# ("C:\Users\Jörg\AppData\Local\Temp\合唱"): the checks that hand the
# module their files pass and leave the folder empty. One that does not
# exist shows that the run took the folder given.
set(temp "${folder}/Jörg/Temp/合唱")
file(MAKE_DIRECTORY "${temp}")
function(validate_in name temp_folder)
  set(checks player-pins,hostile-files)
  if(WINDOWS)
    # Wine sets %TEMP% from its registry: a script sets it for the run.
    set(script "${folder}/with temp.cmd")
    file(WRITE "${script}" "@echo off\r\nset \"TEMP=%~1\"\r\nset \"TMP=%~1\"\r\n\"%~2\" validate \"%~3\" --check ${checks}\r\n")
    set(arguments "${script}" "${temp_folder}" "${TOOL}" "${home}/Module.sem")
    list(TRANSFORM arguments PREPEND "Z:")
    list(TRANSFORM arguments REPLACE "/" "\\\\")
    execute_process(COMMAND ${EMULATOR} cmd /c call ${arguments} OUTPUT_VARIABLE out ERROR_VARIABLE err)
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${temp_folder}"
                            ${TOOL} validate "${home}/Module.sem" --check ${checks}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  message("--- ${name}\n${out}${err}")
  set(${name}_out "${out}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
endfunction()
validate_in(validate_temp "${temp}")
expect(validate_temp "${validate_temp_out}" "2 checks: 2 passed, 0 failed")
file(GLOB left LIST_DIRECTORIES true "${temp}/*")
if(left)
  string(APPEND failures "validate_temp: left ${left}\n")
endif()
validate_in(validate_no_temp "${folder}/Jörg/Gone/合唱")
expect(validate_no_temp "${validate_no_temp_err}" "cannot make a temporary folder")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE "${folder}")
