# Registering tests the same way on every build.
#
#   qx_add_gtest(NAME <name> SOURCES <file>...
#                [LIBS <target>...] [ARGS <arg>...] [LABELS <label>...]
#                [TIMEOUT <seconds>] [WORKING_DIRECTORY <dir>]
#                [ENVIRONMENT <VAR=value>...])
#
# builds the GoogleTest executable <name> from SOURCES with qx_tool_flags,
# linked to LIBS, GTest::gtest_main and GTest::gmock (a test that links the
# tool, qx_quillotron, gets tests/tools/tool_test_main.cpp's main() in place of
# GTest's: it also serves as the tool's child process), and registers it as one
# ctest test named <name> (run with ARGS). On the Windows build the test runs
# under wine in the build's own wine prefix. TIMEOUT defaults to 600 s,
# WORKING_DIRECTORY to the calling folder's build folder.
#
#   qx_test_environment(<test>...)
#
# gives tests registered with a plain add_test() what every test of this
# build needs: on the Windows build the wine prefix, WINEDEBUG=-all and the
# fixture that starts the persistent wineserver before them. add_test() with
# a target as COMMAND already prefixes wine there (CMAKE_CROSSCOMPILING_EMULATOR).

set(QX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(QX_WINE_ENVIRONMENT
    WINEPREFIX=${QX_WINE_PREFIX} WINEDEBUG=-all WINEARCH=win32 "WINEDLLOVERRIDES=mscoree,mshtml=")

if(QX_BUILD_TESTS AND WIN32 AND CMAKE_CROSSCOMPILING)
  find_program(QX_WINESERVER wineserver)
  if(NOT QX_WINESERVER)
    message(WARNING "wineserver not found: the Windows tests cannot run (scripts/setup.sh installs wine)")
  endif()
  set(qx_wine_script ${CMAKE_SOURCE_DIR}/cmake/wine_server.sh)
  add_test(NAME wine.start COMMAND sh ${qx_wine_script} start ${QX_WINE_PREFIX})
  add_test(NAME wine.stop COMMAND sh ${qx_wine_script} stop ${QX_WINE_PREFIX})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP qx_wine TIMEOUT 600)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP qx_wine TIMEOUT 60)
endif()

function(qx_test_environment)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT ${QX_WINE_ENVIRONMENT})
    set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED qx_wine)
  endif()
endfunction()

function(qx_add_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
                        "NAME;TIMEOUT;WORKING_DIRECTORY"
                        "SOURCES;LIBS;ARGS;LABELS;ENVIRONMENT")
  if(NOT arg_NAME)
    message(FATAL_ERROR "qx_add_gtest: NAME is required")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "qx_add_gtest(${arg_NAME}): SOURCES is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qx_add_gtest(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT QX_BUILD_TESTS)
    return()
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()

  add_executable(${arg_NAME} ${arg_SOURCES})
  qx_tool_flags(${arg_NAME})
  if("qx_quillotron" IN_LIST arg_LIBS)
    # The tool's child processes may be this binary started again.
    target_sources(${arg_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools/tool_test_main.cpp)
    target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS} GTest::gtest_main GTest::gmock)
  endif()

  add_test(NAME ${arg_NAME} COMMAND ${arg_NAME} ${arg_ARGS}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  if(arg_LABELS)
    set_tests_properties(${arg_NAME} PROPERTIES LABELS "${arg_LABELS}")
  endif()
  # A hung test (a wine program waiting on something, say) fails after
  # TIMEOUT seconds instead of ctest's default of 25 minutes.
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  if(arg_ENVIRONMENT)
    set_property(TEST ${arg_NAME} APPEND PROPERTY ENVIRONMENT ${arg_ENVIRONMENT})
  endif()
  qx_test_environment(${arg_NAME})
endfunction()
