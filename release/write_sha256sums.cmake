# Install step of the release: writes SHA256SUMS over every file installed so
# far, in the form `sha256sum -c` reads ("<hash>  <name>", one per line,
# sorted by name).
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GLOB names RELATIVE "${folder}" "${folder}/*")
list(REMOVE_ITEM names SHA256SUMS)
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  if(NOT IS_DIRECTORY "${folder}/${name}")
    file(SHA256 "${folder}/${name}" hash)
    string(APPEND sums "${hash}  ${name}\n")
  endif()
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")
