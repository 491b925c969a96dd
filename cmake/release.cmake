# The release zip, Windows build only:
#
#   cmake --build --preset windows-i686 --target package
#
# writes build/windows-i686/Quillotron-<version>-windows-i686.zip (CPack's ZIP
# generator). It holds one folder with Module.sem, quillotron.exe, the
# drop-on script "Prepare for Quillotron.cmd", the example, the user guide
# and SHA256SUMS. Both programs are linked statically
# (see the toolchain file), so the zip needs nothing else from the build
# machine; tests/release checks that.
if(NOT WIN32)
  return()
endif()

install(TARGETS module RUNTIME DESTINATION .)
if(TARGET quillotron)
  install(TARGETS quillotron RUNTIME DESTINATION .)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/examples/chime_loop.wav DESTINATION .)
# Windows' own editors (Notepad before Windows 10 among them) want CRLF.
configure_file(${CMAKE_SOURCE_DIR}/release/user_guide.txt ${CMAKE_BINARY_DIR}/release/user_guide.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/release/user_guide.txt DESTINATION . RENAME "User Guide.txt")
# The drop target for Explorer: cmd reads labels reliably only in CRLF files.
configure_file("${CMAKE_SOURCE_DIR}/release/Prepare for Quillotron.cmd"
               "${CMAKE_BINARY_DIR}/release/Prepare for Quillotron.cmd" @ONLY NEWLINE_STYLE CRLF)
install(FILES "${CMAKE_BINARY_DIR}/release/Prepare for Quillotron.cmd" DESTINATION .)
# Last: the checksums of everything installed before it.
install(SCRIPT ${CMAKE_SOURCE_DIR}/release/write_sha256sums.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Quillotron)
set(CPACK_PACKAGE_VENDOR zembrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Quillotron-${PROJECT_VERSION}-windows-i686)
# The debug information stays in the build tree; users get lean files.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
