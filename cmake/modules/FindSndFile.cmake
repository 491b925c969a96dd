# find_package(SndFile): libsndfile through pkg-config, as Debian ships it.
# Defines SndFile_FOUND, SndFile_VERSION and the imported target SndFile::sndfile.
# Not looked for on Windows builds: the cross toolchain has no libsndfile.
if(TARGET SndFile::sndfile)
  set(SndFile_FOUND TRUE)
  return()
endif()

if(NOT WIN32)
  # The 32-bit build must see the i386 multiarch .pc files, not the host's
  # x86-64 ones.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_LIBRARY_ARCHITECTURE
     AND NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
    set(ENV{PKG_CONFIG_LIBDIR}
        "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
  endif()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(QX_SNDFILE QUIET IMPORTED_TARGET GLOBAL sndfile)
  endif()
endif()

if(QX_SNDFILE_FOUND)
  add_library(SndFile::sndfile ALIAS PkgConfig::QX_SNDFILE)
  set(SndFile_VERSION ${QX_SNDFILE_VERSION})
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(SndFile
  REQUIRED_VARS QX_SNDFILE_LINK_LIBRARIES VERSION_VAR SndFile_VERSION)
