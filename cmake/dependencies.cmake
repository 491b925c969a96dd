# Libraries used around the module: by the stand-in host, the tools, the
# tests and the benchmarks. The module itself links none of them.
#
# Each one found sets a QX_HAVE_<NAME> variable and an imported target:
#   QX_HAVE_SNDFILE    SndFile::sndfile   libsndfile: Debian's on Linux, the
#                                         static one scripts/setup.sh builds on
#                                         Windows; find_package(SndFile) gives
#                                         the same
#   QX_HAVE_BENCHMARK  benchmark::benchmark, benchmark::benchmark_main
#                                         Google Benchmark (native, linux-i686)
#   QX_HAVE_CLI11      CLI11::CLI11       header-only (every build)
#   QX_HAVE_RSVG       PkgConfig::QX_RSVG librsvg with cairo: PNG pictures
#                                         (Linux, where its -dev package is)
# Code that needs one tests the variable, e.g.
#   if(QX_HAVE_SNDFILE) ... target_link_libraries(x PRIVATE SndFile::sndfile)

set(QX_HAVE_SNDFILE OFF)
set(QX_HAVE_BENCHMARK OFF)
set(QX_HAVE_CLI11 OFF)
set(QX_HAVE_RSVG OFF)

# libsndfile: find_package(SndFile) works in every folder too (cmake/modules).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/modules)
find_package(SndFile)
if(SndFile_FOUND)
  set(QX_HAVE_SNDFILE ON)
endif()

# librsvg draws the render's picture as PNG. Optional: without it the tool
# writes SVG only. (FindSndFile has pointed pkg-config at the right
# architecture's files.)
if(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(QX_RSVG QUIET IMPORTED_TARGET GLOBAL librsvg-2.0 cairo)
    if(QX_RSVG_FOUND)
      set(QX_HAVE_RSVG ON)
    endif()
  endif()
endif()

# Google Benchmark: Debian ships it for x86-64 and i386 (libbenchmark-dev:i386),
# not for mingw.
if(NOT WIN32)
  find_package(benchmark CONFIG QUIET)
  if(TARGET benchmark::benchmark)
    set(QX_HAVE_BENCHMARK ON)
  endif()
endif()

# CLI11 is header-only, so it serves the Windows build as well. Its headers
# live in /usr/include, which must not go on a cross compiler's include path
# (the host's C library headers would shadow mingw's), so the CLI folder is
# linked into a folder of its own inside the build tree.
find_path(QX_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(QX_CLI11_INCLUDE_DIR)
  set(qx_cli11_stage ${CMAKE_BINARY_DIR}/qx_deps/cli11/include)
  if(NOT EXISTS ${qx_cli11_stage}/CLI/CLI.hpp)
    file(MAKE_DIRECTORY ${qx_cli11_stage})
    file(CREATE_LINK ${QX_CLI11_INCLUDE_DIR}/CLI ${qx_cli11_stage}/CLI SYMBOLIC)
  endif()
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${qx_cli11_stage}
    INTERFACE_INCLUDE_DIRECTORIES ${qx_cli11_stage})
  set(QX_HAVE_CLI11 ON)
endif()

message(STATUS "Tool libraries: sndfile=${QX_HAVE_SNDFILE} benchmark=${QX_HAVE_BENCHMARK} "
               "cli11=${QX_HAVE_CLI11} rsvg=${QX_HAVE_RSVG}")
