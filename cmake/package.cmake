# SPDX-License-Identifier: MIT
# Three Debian packages from the install rules, as Debian splits a library
# and its programs (in the build folder: cpack -G DEB):
#   sorvanne          the two programs, their manual pages, bash completion
#                     and magic file (the programs link the library
#                     statically, so they need no other package);
#   libsorvanne1      the shared library, named after its soname;
#   libsorvanne-dev   the header, the static library, the link to the shared
#                     one, the CMake package and the pkg-config file.
# Each carries the Debian copyright file and the changelog.
set(SORVANNE_MAINTAINER "Sorvanne maintainers <maintainers@sorvanne.org>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(SORVANNE_LIBRARY_PACKAGE libsorvanne${PROJECT_VERSION_MAJOR})
set(CPACK_COMPONENTS_ALL programs library development)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME sorvanne)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${SORVANNE_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libsorvanne-dev)

# The copyright file in Debian's machine-readable format, its MIT licence
# paragraph made from LICENSE (indented, blank lines as " ."), and the
# changelog, gzipped, in each package's documentation folder. Only the
# packages install them.
file(READ LICENSE SORVANNE_LICENSE_TEXT)
# The terms only: the Files paragraph above them holds the copyright line.
string(FIND "${SORVANNE_LICENSE_TEXT}" "Permission" terms)
string(SUBSTRING "${SORVANNE_LICENSE_TEXT}" ${terms} -1 SORVANNE_LICENSE_TEXT)
string(STRIP "${SORVANNE_LICENSE_TEXT}" SORVANNE_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" SORVANNE_LICENSE_TEXT "${SORVANNE_LICENSE_TEXT}")
string(REPLACE "\n" "\n " SORVANNE_LICENSE_TEXT " ${SORVANNE_LICENSE_TEXT}")
configure_file(cmake/debian/copyright.in debian/copyright @ONLY)
sorvanne_gzip(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME sorvanne)
set(CPACK_PACKAGE_VENDOR Sorvanne)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SORVANNE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${SORVANNE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SOURCE sorvanne)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_STRIP_FILES ON)

# The first line of each is the synopsis; each further line becomes a line
# of the extended description, an empty one a paragraph break.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION [[block compression programs: cruncher and archiver
cruncher compresses one file or stream into a crunched stream and
restores it, in pipes too. archiver keeps many files in one archive:
create, add, delete, list, test and extract, with wildcard patterns and
whole folders.

Both offer four methods: STORE, LZH (LZ77 with Huffman-coded blocks),
BWT (block sorting) and PPM (a context model with an arithmetic coder),
with an optional delta filter and an Adler-32 checksum on every block
and member. They write the same bytes on any number of threads, and
decode one crunched stream on several threads.]])
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION [[block compression codec library of cruncher and archiver
libsorvanne codes and decodes crunched streams and archives with the
STORE, LZH, BWT and PPM methods through one C interface: streams fed in
pieces of any size, archives through positioned reads and writes, on
several threads and within a memory limit. Nothing in it prints or ends
the process; failures come back as statuses.

This package holds the shared library.]])
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [[block compression codec library of cruncher and archiver: development files
libsorvanne codes and decodes crunched streams and archives with the
STORE, LZH, BWT and PPM methods through one C interface.

This package holds what programs are built with: the header sorvanne.h,
the static library, the link to the shared library, a CMake package
(find_package(Sorvanne)) and a pkg-config file.]])

# The shared library's package activates the ldconfig trigger and declares
# what the soname is found in, for the packages built against it.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs
     "libsorvanne ${PROJECT_VERSION_MAJOR} ${SORVANNE_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${SORVANNE_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")

# dpkg-shlibdeps finds the dependencies and their least versions; it needs
# the file program to find the binaries. Without them, the libraries are
# named without versions. The programs' package uses CPack's own option;
# the library's takes them in cmake/debian/library_depends.cmake.
find_program(SORVANNE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(SORVANNE_FILE_PROGRAM file)
if(SORVANNE_DPKG_SHLIBDEPS AND SORVANNE_FILE_PROGRAM)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/library_depends.cmake
       INPUT ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/library_depends.cmake)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/library_depends.cmake)
else()
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
