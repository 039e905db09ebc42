# SPDX-License-Identifier: MIT
# Read by cpack (CPACK_PROJECT_CONFIG_FILE) where dpkg-shlibdeps is there,
# with the generator expressions of the build filled in. The runtime
# library's package takes its dependencies from dpkg-shlibdeps here: CPack's
# own option would also write maintainer scripts that call ldconfig, where
# the package activates the ldconfig trigger instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
  # dpkg-shlibdeps runs in a source tree: an empty control file makes one.
  file(MAKE_DIRECTORY "${work}/debian")
  file(TOUCH "${work}/debian/control")
  execute_process(COMMAND dpkg-shlibdeps -O "-e$<TARGET_FILE:codec_shared>"
                  WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE substvars RESULT_VARIABLE failed)
  if(failed OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of $<TARGET_FILE_NAME:codec_shared>")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
