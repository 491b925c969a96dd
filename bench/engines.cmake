# Engine measurements (included by bench/CMakeLists.txt). Linux only (native
# and linux-i686, the build users run): they drive the module file through the
# stand-in host and write their WAVE files with libsndfile.
#
#   engine_bench               Google Benchmark: engines against the floor,
#                              the floating-point switch, many voices, load
#   qx_instruction_scenario    a fixed scenario for instructions.sh (callgrind);
#                              built without Google Benchmark
#   Module-noswitch.sem        the module with the engines' floating-point
#                              switch compiled out: for engine_bench only, never
#                              shipped (QX_BENCH_NOSWITCH_MODULE)
if(WIN32 OR NOT QX_HAVE_SNDFILE OR NOT TARGET qx_hostsim)
  return()
endif()

add_library(qx_engine_voice STATIC ${CMAKE_CURRENT_LIST_DIR}/engine_voice.cpp)
qx_tool_flags(qx_engine_voice)
target_link_libraries(qx_engine_voice PUBLIC qx_hostsim SndFile::sndfile)

add_executable(qx_instruction_scenario ${CMAKE_CURRENT_LIST_DIR}/instruction_scenario.cpp)
qx_tool_flags(qx_instruction_scenario)
target_link_libraries(qx_instruction_scenario PRIVATE qx_engine_voice)
target_compile_definitions(qx_instruction_scenario PRIVATE QX_MODULE_FILE="$<TARGET_FILE:module>")
add_dependencies(qx_instruction_scenario module)

if(NOT QX_HAVE_BENCHMARK)
  return()
endif()

option(QX_BENCH_NOSWITCH_MODULE "Build Module-noswitch.sem for engine_bench" ON)
if(QX_BENCH_NOSWITCH_MODULE)
  # The player's sources once more, with the switch compiled out.
  get_target_property(qx_player_dir qx_player SOURCE_DIR)
  get_target_property(qx_player_sources qx_player SOURCES)
  set(qx_noswitch_sources)
  foreach(source IN LISTS qx_player_sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${qx_player_dir}/${source})
    endif()
    list(APPEND qx_noswitch_sources ${source})
  endforeach()
  add_library(qx_player_noswitch STATIC ${qx_noswitch_sources})
  target_link_libraries(qx_player_noswitch PUBLIC qx_host qx_wave)
  qx_module_flags(qx_player_noswitch)
  target_compile_definitions(qx_player_noswitch PRIVATE QX_ENGINES_KEEP_HOST_FP_STATE)

  add_library(module_noswitch SHARED ${CMAKE_SOURCE_DIR}/host/module_entry.cpp)
  target_link_libraries(module_noswitch PRIVATE qx_player_noswitch qx_wave qx_host)
  qx_module_flags(module_noswitch)
  set_target_properties(module_noswitch PROPERTIES
    OUTPUT_NAME Module-noswitch PREFIX "" SUFFIX ".sem"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_options(module_noswitch PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/host/module.map
                      -Wl,--no-undefined)

  add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/counting_allocator.cpp)
  qx_tool_flags(engine_bench)
  target_link_libraries(engine_bench PRIVATE qx_engine_voice benchmark::benchmark)
  target_compile_definitions(engine_bench PRIVATE QX_MODULE_FILE="$<TARGET_FILE:module>"
                             QX_MODULE_NOSWITCH_FILE="$<TARGET_FILE:module_noswitch>")
  add_dependencies(engine_bench module module_noswitch)
endif()
