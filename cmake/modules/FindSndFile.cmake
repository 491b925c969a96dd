# find_package(SndFile): libsndfile through pkg-config.
# Defines SndFile_FOUND, SndFile_VERSION and the imported target SndFile::sndfile.
# Linux builds use Debian's package; the Windows build uses the static
# libraries scripts/windows-sndfile.sh builds into its cache (scripts/setup.sh
# runs it), linked with everything they need so that the program imports
# Windows' own DLLs only.
if(TARGET SndFile::sndfile)
  set(SndFile_FOUND TRUE)
  return()
endif()

find_package(PkgConfig QUIET)

if(WIN32)
  set(qx_sndfile_script ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows-sndfile.sh)
  # The cache folder is keyed by the script: a new script asks for a new one.
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qx_sndfile_script})
  execute_process(COMMAND bash ${qx_sndfile_script} --prefix
                  OUTPUT_VARIABLE QX_SNDFILE_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE qx_sndfile_result ERROR_VARIABLE qx_sndfile_error)
  if(NOT qx_sndfile_result EQUAL 0 OR NOT EXISTS "${QX_SNDFILE_PREFIX}/.complete")
    if(NOT SndFile_FIND_QUIETLY)
      message(WARNING "libsndfile for Windows is not built ${qx_sndfile_error}(run scripts/setup.sh)")
    endif()
  elseif(PKG_CONFIG_FOUND)
    # pkg-config asked directly, not through pkg_check_modules, whose cached
    # answer would keep an earlier cache folder after the script changed.
    set(qx_pkg ${CMAKE_COMMAND} -E env "PKG_CONFIG_LIBDIR=${QX_SNDFILE_PREFIX}/lib/pkgconfig"
               ${PKG_CONFIG_EXECUTABLE} --static)
    execute_process(COMMAND ${qx_pkg} --libs sndfile OUTPUT_VARIABLE qx_libs
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE qx_libs_result)
    execute_process(COMMAND ${qx_pkg} --cflags-only-I sndfile OUTPUT_VARIABLE qx_includes
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${qx_pkg} --modversion sndfile OUTPUT_VARIABLE SndFile_VERSION
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(qx_libs_result EQUAL 0)
      separate_arguments(qx_libs UNIX_COMMAND "${qx_libs}")
      separate_arguments(qx_includes UNIX_COMMAND "${qx_includes}")
      list(TRANSFORM qx_includes REPLACE "^-I" "")
      # The static link line (the codecs, then the Windows libraries mpg123
      # asks for), grouped so that their order does not matter.
      add_library(SndFile::sndfile INTERFACE IMPORTED GLOBAL)
      set_target_properties(SndFile::sndfile PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${qx_includes}"
        INTERFACE_LINK_LIBRARIES "-Wl,--start-group;${qx_libs};-Wl,--end-group")
      set(QX_SNDFILE_LINK_LIBRARIES "${qx_libs}")
    endif()
  endif()
else()
  # The 32-bit build must see the i386 multiarch .pc files, not the host's
  # x86-64 ones.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_LIBRARY_ARCHITECTURE
     AND NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
    set(ENV{PKG_CONFIG_LIBDIR}
        "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
  endif()
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(QX_SNDFILE QUIET IMPORTED_TARGET GLOBAL sndfile)
  endif()
  if(QX_SNDFILE_FOUND)
    add_library(SndFile::sndfile ALIAS PkgConfig::QX_SNDFILE)
    set(SndFile_VERSION ${QX_SNDFILE_VERSION})
  endif()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(SndFile
  REQUIRED_VARS QX_SNDFILE_LINK_LIBRARIES VERSION_VAR SndFile_VERSION)
