# What `cmake --install` puts in a prefix: the shared libraries (tessel, the core library, and the
# platform libraries tessel loads at run time), the exported headers (tessel's and the core
# library's, which they include), a CMake package (find_package(tessel CONFIG) gives
# tessel::tessel and plinth::plinth) and a pkg-config file, tessel.pc. The installed tree can be
# moved: libraries find each other in their own folder, the package and tessel.pc locate the
# prefix from where they are.
include(CMakePackageConfigHelpers)

set(TESSEL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tessel)
set_target_properties(tessel plinth winhttp orrerybridge PROPERTIES INSTALL_RPATH "$ORIGIN")

# Two export sets, for the two namespaces; tessel's refers to plinth's. The platform libraries
# are only loaded by tessel: installed, not exported.
install(TARGETS plinth EXPORT plinthTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tessel EXPORT tesselTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS winhttp orrerybridge LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${TESSEL_ROOT}/include/ ${TESSEL_ROOT}/platform/plinth/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT plinthTargets NAMESPACE plinth:: DESTINATION ${TESSEL_PACKAGE_DIR})
install(EXPORT tesselTargets NAMESPACE tessel:: DESTINATION ${TESSEL_PACKAGE_DIR})

configure_package_config_file(${TESSEL_ROOT}/cmake/tesselConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/tesselConfig.cmake INSTALL_DESTINATION ${TESSEL_PACKAGE_DIR})
# Before 1.0 a minor version may break the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tesselConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/tesselConfig.cmake
              ${CMAKE_BINARY_DIR}/package/tesselConfigVersion.cmake
        DESTINATION ${TESSEL_PACKAGE_DIR})

file(RELATIVE_PATH TESSEL_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TESSEL_PC_TO_PREFIX "${TESSEL_PC_TO_PREFIX}")
configure_file(${TESSEL_ROOT}/cmake/tessel.pc.in ${CMAKE_BINARY_DIR}/package/tessel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/tessel.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
