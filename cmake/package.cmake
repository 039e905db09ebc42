# A Debian package of everything the install rules put in place: the two
# programs with their manual pages and bash completion, and the library
# with its header, CMake package and pkg-config file. In the build folder:
#   cpack -G DEB
set(SORVANNE_PACKAGE_MAINTAINER "Sorvanne developers <developers@sorvanne.example>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvanne)
set(CPACK_PACKAGE_VENDOR Sorvanne)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "block compression programs and library: cruncher and archiver")
# Each line becomes a line of the extended description; an empty one, a
# paragraph break.
set(CPACK_PACKAGE_DESCRIPTION [[cruncher compresses one file or stream into a crunched stream and
restores it, in pipes too. archiver keeps many files in one archive:
create, add, delete, list, test and extract, with wildcard patterns and
whole folders.

Both offer four methods: STORE, LZH (LZ77 with Huffman-coded blocks),
BWT (block sorting) and PPM (a context model with an arithmetic coder),
with an optional delta filter and an Adler-32 checksum on every block
and member.

The package also holds libsorvanne, the C codec library of both
programs, static and shared, with its header, a CMake package and a
pkg-config file.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SORVANNE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

# dpkg-shlibdeps finds the dependencies and their least versions, and CPack
# then also writes the shlibs file and the ldconfig calls; it needs the file
# program to find the binaries. Without them, the libraries the programs
# link are named without versions.
find_program(SORVANNE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(SORVANNE_FILE_PROGRAM file)
if(SORVANNE_DPKG_SHLIBDEPS AND SORVANNE_FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
