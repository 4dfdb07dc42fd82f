# Installation, pkg-config and CMake package files, Debian packages.
include(CMakePackageConfigHelpers)

set(KX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kxlogics)

install(TARGETS kxlogics EXPORT kxlogicsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS wirello
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
install(FILES ${KX_ROOT}/include/kxlogics.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

foreach(prog kx_loop tools kxclient kxsim kxdemo)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

# pkg-config, relocatable: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH KX_PC_TO_PREFIX /kxprefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /kxprefix)
configure_file(${KX_ROOT}/cmake/kxlogics.pc.in ${CMAKE_BINARY_DIR}/kxlogics.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kxlogics.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# find_package(kxlogics) -> kxlogics::kxlogics
install(EXPORT kxlogicsTargets NAMESPACE kxlogics:: DESTINATION ${KX_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${KX_ROOT}/cmake/kxlogicsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kxlogicsConfig.cmake INSTALL_DESTINATION ${KX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kxlogicsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kxlogicsConfig.cmake ${CMAKE_BINARY_DIR}/kxlogicsConfigVersion.cmake
  DESTINATION ${KX_CMAKE_DIR} COMPONENT dev)

# Example settings files and documentation.
file(GLOB KX_EXAMPLE_SETTINGS ${KX_ROOT}/examples/config/*.ini)
if(KX_EXAMPLE_SETTINGS)
  install(FILES ${KX_EXAMPLE_SETTINGS}
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)
endif()
file(GLOB KX_DOCS ${KX_ROOT}/doc/*.md)
if(KX_DOCS)
  install(FILES ${KX_DOCS} ${KX_ROOT}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
endif()
file(GLOB KX_MAN1 ${KX_ROOT}/doc/man/*.1)
if(KX_MAN1)
  install(FILES ${KX_MAN1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# Debian packages: runtime (libraries), dev (header, .pc, CMake files), tools (programs).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxlogics)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kxlogics developers <dev@kxlogics.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cash device interface library and driver")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkxlogics2)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkxlogics-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkxlogics2 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kxlogics-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libkxlogics2 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
