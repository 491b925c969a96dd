# Makes the release zip with CPack, unpacks it, and checks what a user gets:
# exactly the files promised, checksums that match, a guide with CRLF line
# endings, programs that import no DLL beyond those Windows itself ships and
# carry a version resource, and a tool that runs from the unpacked folder
# alone: --help (whose commands the guide must all show), info on the
# Module.sem beside it, the guide's example render through it, and files
# dropped on the drop-on script. The zip is unpacked into a folder whose
# name holds a space and a letter outside ASCII, as a user's own folders do
# ("C:\Users\Jörg\Synth stuff").
#
#   cmake -DCPACK=... -DCONFIG=<build>/CPackConfig.cmake -DWORK=<scratch folder>
#         -DOBJDUMP=... -DEMULATOR=wine -DVERSION=<x.y.z> -DMODULE=<build>/Module.sem
#         -DSOURCE=<source folder> -DHAVE_SNDFILE=ON/OFF
#         -P check_package.cmake

cmake_minimum_required(VERSION 3.25)

set(expected_files "Module.sem" "Prepare for Quillotron.cmd" "SHA256SUMS" "User Guide.txt" "chime_loop.wav"
                   "quillotron.exe")
# DLLs of Windows itself; a mingw runtime DLL (libstdc++-6, libgcc_s_*,
# libwinpthread-1) would mean the zip does not run on a machine without it.
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll shell32.dll ole32.dll ws2_32.dll ntdll.dll
                bcrypt.dll shlwapi.dll)

function(fail what)
  message(FATAL_ERROR "release zip: ${what}")
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(unpacked "${WORK}/Jörg Synth")
file(MAKE_DIRECTORY "${unpacked}" "${WORK}/elsewhere")

execute_process(COMMAND "${CPACK}" -G ZIP --config "${CONFIG}" -B "${WORK}/package"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  fail("cpack failed (${code}):\n${out}${err}")
endif()
set(zip "${WORK}/package/Quillotron-${VERSION}-windows-i686.zip")
if(NOT EXISTS "${zip}")
  file(GLOB made "${WORK}/package/*.zip")
  fail("no ${zip}; cpack made: ${made}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${unpacked}"
                RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  fail("cannot unpack ${zip}: ${err}")
endif()
file(GLOB top RELATIVE "${unpacked}" "${unpacked}/*")
if(NOT top STREQUAL "Quillotron-${VERSION}-windows-i686")
  fail("the zip should hold one folder Quillotron-${VERSION}-windows-i686, it holds: ${top}")
endif()
set(folder "${unpacked}/${top}")

file(GLOB names RELATIVE "${folder}" "${folder}/*")
list(SORT names)
if(NOT names STREQUAL expected_files)
  fail("the folder holds [${names}], expected [${expected_files}]")
endif()

# SHA256SUMS names every other file once, with its true hash.
file(STRINGS "${folder}/SHA256SUMS" lines)
set(summed "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    fail("SHA256SUMS line not in sha256sum form: \"${line}\"")
  endif()
  set(hash "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  file(SHA256 "${folder}/${name}" actual)
  if(NOT hash STREQUAL actual)
    fail("SHA256SUMS gives ${hash} for ${name}, the file hashes to ${actual}")
  endif()
  list(APPEND summed "${name}")
endforeach()
set(others ${expected_files})
list(REMOVE_ITEM others SHA256SUMS)
if(NOT summed STREQUAL others)
  fail("SHA256SUMS covers [${summed}], expected [${others}]")
endif()

# The guide opens right in every Windows editor, and cmd reads the script's
# labels: CRLF throughout. (Read as bytes: file(READ) drops the CRs of a text.)
foreach(text "User Guide.txt" "Prepare for Quillotron.cmd")
  file(READ "${folder}/${text}" text_hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " text_bytes "${text_hex}")
  string(REPLACE "0d 0a " "" without_crlf "${text_bytes}")
  string(FIND "${without_crlf}" "0a " bare_lf)
  if(NOT bare_lf EQUAL -1 OR NOT text_bytes MATCHES "0d 0a ")
    fail("${text} has line endings other than CRLF")
  endif()
endforeach()

foreach(program quillotron.exe Module.sem)
  # The version resource: its keys and the version, in UTF-16 as Windows keeps them.
  file(STRINGS "${folder}/${program}" resource ENCODING UTF-16LE REGEX "^(FileVersion|ProductVersion|ProductName|Quillotron|${VERSION})$")
  foreach(expected FileVersion ProductVersion ProductName Quillotron ${VERSION})
    if(NOT expected IN_LIST resource)
      fail("${program} carries no version resource with ${expected} (found: ${resource})")
    endif()
  endforeach()
  execute_process(COMMAND "${OBJDUMP}" -p "${folder}/${program}" OUTPUT_VARIABLE dump RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    fail("objdump cannot read ${program}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  if(NOT imports)
    fail("${program} imports no DLL at all: not a Windows program?")
  endif()
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
      fail("${program} needs ${dll}, which the zip does not hold and Windows does not ship")
    endif()
  endforeach()
endforeach()

# The tool run from the unpacked folder, started from another folder.
execute_process(COMMAND ${EMULATOR} "${folder}/quillotron.exe" --help WORKING_DIRECTORY "${WORK}/elsewhere"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "info" OR NOT out MATCHES "render" OR NOT out MATCHES "validate")
  fail("quillotron.exe --help exited ${code}:\n${out}${err}")
endif()
# The guide shows every command that --help lists.
string(REGEX REPLACE ".*Subcommands:" "" commands "${out}")
string(REGEX MATCHALL "\n  [a-z]+" commands "${commands}")
file(READ "${folder}/User Guide.txt" guide)
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  if(NOT command STREQUAL "help" AND NOT guide MATCHES "quillotron.exe ${command}")
    fail("User Guide.txt does not show \"quillotron.exe ${command}\", which --help lists")
  endif()
endforeach()
if(NOT commands)
  fail("no subcommands found in quillotron.exe --help:\n${out}")
endif()
execute_process(COMMAND ${EMULATOR} "${folder}/quillotron.exe" info "${folder}/Module.sem"
                WORKING_DIRECTORY "${WORK}/elsewhere" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "QX_Quillotron" OR NOT out MATCHES "Wave File in")
  fail("quillotron.exe info Module.sem exited ${code}:\n${out}${err}")
endif()
# The guide's "Try:" render, run in the unpacked folder as a user would,
# plays the example through the zip's Module.sem (which the tool finds beside
# itself) and gives the same file as the build's own, unstripped module.
if(NOT guide MATCHES "Try:  quillotron\\.exe ([^\r\n]+)")
  fail("User Guide.txt shows no \"Try:  quillotron.exe ...\" line")
endif()
separate_arguments(try_arguments UNIX_COMMAND "${CMAKE_MATCH_1}")
if(NOT "out.wav" IN_LIST try_arguments)
  fail("the guide's Try line writes no out.wav: ${try_arguments}")
endif()
foreach(source zip build)
  set(arguments ${try_arguments})
  list(TRANSFORM arguments REPLACE "^out\\.wav$" "${WORK}/elsewhere/${source}.wav")
  if(source STREQUAL "build")
    list(APPEND arguments --module "${MODULE}")
  endif()
  execute_process(COMMAND ${EMULATOR} "${folder}/quillotron.exe" ${arguments}
                  WORKING_DIRECTORY "${folder}" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0 OR NOT EXISTS "${WORK}/elsewhere/${source}.wav")
    fail("quillotron.exe ${arguments} exited ${code}:\n${out}${err}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/elsewhere/zip.wav" "${WORK}/elsewhere/build.wav"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  fail("the example renders differently through the zip's Module.sem and the build's")
endif()
# A file and a folder dropped on "Prepare for Quillotron.cmd" (Explorer runs
# it with their full paths): a FLAC file, and a folder of WAVE files the
# module refuses (8-bit, 32-bit float with a loop), get prepared copies in a
# folder "prepared" beside them, the summary is shown, the script pauses
# (here on an empty input), and every copy plays through the zip's module.
set(dropped "${WORK}/Händel – Chor")
file(MAKE_DIRECTORY "${dropped}/Takes")
file(COPY_FILE "${SOURCE}/tests/data/everyday/ffmpeg_s16.flac" "${dropped}/Chor.flac")
file(COPY_FILE "${SOURCE}/tests/data/everyday/sox_u8.wav" "${dropped}/Takes/Chor 8-bit.wav")
file(COPY_FILE "${SOURCE}/tests/data/everyday/python_f32_loop.wav" "${dropped}/Takes/Loop float.wav")
# cmd takes Windows paths; "call" keeps it from stripping the first quote.
set(drop_paths "${folder}/Prepare for Quillotron.cmd" "${dropped}/Chor.flac" "${dropped}/Takes")
list(TRANSFORM drop_paths PREPEND "Z:")
list(TRANSFORM drop_paths REPLACE "/" "\\\\")
execute_process(COMMAND ${EMULATOR} cmd /c call ${drop_paths}
                WORKING_DIRECTORY "${WORK}/elsewhere" INPUT_FILE "${WORK}/elsewhere/zip.wav"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
# (Explorer takes no notice of the script's exit code, and wine's cmd /c call
# gives 1 for any: the test looks at what the script did.)
if(HAVE_SNDFILE)
  foreach(copy "Chor.wav" "Chor 8-bit.wav" "Loop float.wav")
    if(NOT EXISTS "${dropped}/prepared/${copy}" OR NOT out MATCHES "prepared\\\\${copy}")
      fail("Prepare for Quillotron.cmd wrote no prepared\\${copy}:\n${out}${err}")
    endif()
    execute_process(COMMAND ${EMULATOR} "${folder}/quillotron.exe" render "${dropped}/prepared/${copy}"
                            "${WORK}/elsewhere/prepared.wav" --quiet -y
                    WORKING_DIRECTORY "${WORK}/elsewhere" RESULT_VARIABLE code OUTPUT_VARIABLE rendered
                    ERROR_VARIABLE render_err)
    if(NOT code EQUAL 0 OR NOT rendered MATCHES "sound +frames [0-9]+ \\.\\.")
      fail("the prepared ${copy} does not play through the zip's module (exit ${code}):\n${rendered}${render_err}")
    endif()
  endforeach()
elseif(NOT IS_DIRECTORY "${dropped}/prepared" OR NOT err MATCHES "prepare needs libsndfile")
  fail("Prepare for Quillotron.cmd exited ${code}:\n${out}${err}")
endif()
if(NOT out MATCHES "Press any key")
  fail("Prepare for Quillotron.cmd did not pause:\n${out}${err}")
endif()
message(STATUS "release zip ${zip}: ${names}")
