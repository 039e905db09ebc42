# SPDX-License-Identifier: MIT
# The documents that go with the programs: the manual pages, gzipped as
# man reads them; the magic file that teaches file(1) the two formats; and
# the licence. The Debian packages carry the licence in their copyright
# file instead (cmake/package.cmake), so it is a component of its own that
# only `cmake --install` installs.
find_program(SORVANNE_GZIP gzip REQUIRED)

# Makes output.gz from `source` (gzip -9n: the smallest, and no name or
# time inside, so the same file gives the same bytes).
function(sorvanne_gzip source output)
  add_custom_command(OUTPUT ${output}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
                     COMMAND ${SORVANNE_GZIP} -9nf ${output}
                     DEPENDS ${source} VERBATIM)
  get_filename_component(name ${output} NAME)
  add_custom_target(gzip_${name} ALL DEPENDS ${output}.gz)
endfunction()

foreach(page cruncher archiver)
  sorvanne_gzip(${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(FILES docs/sorvanne.magic DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
