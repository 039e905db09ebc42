# SPDX-License-Identifier: MIT
# Installing the library for others to build on: the static and the shared
# library, the header, a CMake package (find_package(Sorvanne)) and a
# pkg-config file, all with the project's version. The shared library
# itself is the component "library", the rest "development": the two
# Debian packages of cmake/package.cmake.
#
# On Debian and its derivatives the library goes into the multiarch folder
# (lib/x86_64-linux-gnu) under /usr/local as GNUInstallDirs puts it under
# /usr: the loader and pkg-config look in both, and one build then serves
# both `cmake --install` and the packages, which install under /usr. Any
# other prefix keeps GNUInstallDirs' choice; -DCMAKE_INSTALL_LIBDIR= with
# another folder than lib overrides both.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/local/?$"
   AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS codec codec_shared EXPORT SorvanneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(FILES include/sorvanne.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(SORVANNE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sorvanne)
install(EXPORT SorvanneTargets NAMESPACE Sorvanne:: DESTINATION ${SORVANNE_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/SorvanneConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/SorvanneConfig.cmake
                              INSTALL_DESTINATION ${SORVANNE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/SorvanneConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/SorvanneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/SorvanneConfigVersion.cmake
        DESTINATION ${SORVANNE_CMAKE_DIR} COMPONENT development)

set(SORVANNE_HOMEPAGE "https://sorvanne.org" CACHE STRING "The project's home page, in sorvanne.pc and the packages")
# The pkg-config file finds the prefix from where it lies, as many folders
# up as the library folder is deep, so that it holds under any prefix.
file(RELATIVE_PATH SORVANNE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" SORVANNE_PC_TO_PREFIX ${SORVANNE_PC_TO_PREFIX})
configure_file(cmake/sorvanne.pc.in ${CMAKE_CURRENT_BINARY_DIR}/sorvanne.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sorvanne.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
