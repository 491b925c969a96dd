# The version resource of the Windows programs (windres, from
# binutils-mingw-w64): company, product, file version and description, as
# Explorer's Properties > Details shows them.
#
#   qx_version_resource(<target> <file name> <description>)
#
# does nothing on other systems.
if(WIN32)
  enable_language(RC)
endif()

function(qx_version_resource target file description)
  if(NOT WIN32)
    return()
  endif()
  set(QX_RC_FILE ${file})
  set(QX_RC_DESCRIPTION ${description})
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    set(QX_RC_TYPE VFT_APP)
  else()
    set(QX_RC_TYPE VFT_DLL)
  endif()
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/release/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
