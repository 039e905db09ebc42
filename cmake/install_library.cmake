# Installing the library for others to build on: the static and the shared
# library, the header, a CMake package (find_package(Sorvanne)) and a
# pkg-config file, all with the project's version.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS codec codec_shared EXPORT SorvanneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/sorvanne.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(SORVANNE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sorvanne)
install(EXPORT SorvanneTargets NAMESPACE Sorvanne:: DESTINATION ${SORVANNE_CMAKE_DIR})
configure_package_config_file(cmake/SorvanneConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/SorvanneConfig.cmake
                              INSTALL_DESTINATION ${SORVANNE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/SorvanneConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/SorvanneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/SorvanneConfigVersion.cmake
        DESTINATION ${SORVANNE_CMAKE_DIR})

configure_file(cmake/sorvanne.pc.in ${CMAKE_CURRENT_BINARY_DIR}/sorvanne.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sorvanne.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
