# The render and validate subcommands, part of qx_quillotron. They write
# WAVE files through libsndfile where the build has it; the Windows build
# writes raw float32 instead.
target_sources(qx_quillotron PRIVATE
  render_values.cpp render_plan.cpp render_options.cpp input_automation.cpp render_session.cpp
  render_stats.cpp render_writers.cpp overview_plot.cpp pending_file.cpp path_checks.cpp
  wave_writer.cpp sample_quantiser.cpp
  progress_bar.cpp module_location.cpp render_command.cpp
  validate_files.cpp validate_checks.cpp validate_interface_checks.cpp validate_player_checks.cpp
  validate_rig.cpp validate_runner.cpp validate_command.cpp allocation_counter.cpp)
# The picture marks the file loop that the module's own reader finds.
target_link_libraries(qx_quillotron PUBLIC qx_wave)
if(QX_HAVE_RSVG)
  target_link_libraries(qx_quillotron PRIVATE PkgConfig::QX_RSVG)
  target_compile_definitions(qx_quillotron PRIVATE QX_HAVE_RSVG)
endif()
if(QX_HAVE_SNDFILE)
  target_link_libraries(qx_quillotron PUBLIC SndFile::sndfile)
  target_compile_definitions(qx_quillotron PRIVATE QX_HAVE_SNDFILE)
endif()

# The generator of the example file examples/chime_loop.wav (C, libsndfile).
if(QX_HAVE_SNDFILE)
  add_executable(make_chime_loop ${CMAKE_SOURCE_DIR}/examples/make_chime_loop.c)
  target_link_libraries(make_chime_loop PRIVATE SndFile::sndfile m)
endif()
