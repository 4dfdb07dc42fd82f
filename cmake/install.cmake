# Installation, pkg-config and CMake package files, man pages, Debian packages.
#
#   cmake --install build --prefix /opt/kx      (or: make install PREFIX=/opt/kx)
#   cd build && cpack -G DEB                    (or: make package)
#
# Components: runtime (the two libraries), dev (header, development links, kxlogics.pc,
# CMake package, documentation, example settings files), tools (the programs and their
# man pages), python (the Python package, python/install.cmake). Each component becomes
# one Debian package.
include(CMakePackageConfigHelpers)

# Installing and packaging take the tree as it is built (the top-level Makefile builds
# first): CPack's install step then never rebuilds while tests run.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kxlogics)

# --- Libraries: the real file and the SONAME link in runtime, the .so link in dev.
install(TARGETS kxlogics EXPORT kxlogicsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
# The driver is loaded by name (libwirello.so.1) at initKX; nobody links it, but the
# development link is installed like for any other library.
install(TARGETS wirello
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES ${KX_ROOT}/include/kxlogics.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# --- Programs. The clients load libkxlogics.so.2 at run time and find it through their
# run path; when the library directory is not "lib" (a multiarch prefix such as /usr),
# add it so the installed programs find the installed library.
foreach(prog kx_loop tools kxclient kxsim kxdemo kxcheck kxlog)
  if(TARGET ${prog})
    if(NOT prog STREQUAL "kxsim" AND NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib")
      get_target_property(KX_PROG_RPATH ${prog} INSTALL_RPATH)
      if(KX_PROG_RPATH)
        set_target_properties(${prog} PROPERTIES
          INSTALL_RPATH "${KX_PROG_RPATH};\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
      endif()
    endif()
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

# --- pkg-config, relocatable: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH KX_PC_TO_PREFIX /kxprefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /kxprefix)
string(REGEX REPLACE "/$" "" KX_PC_TO_PREFIX "${KX_PC_TO_PREFIX}")
configure_file(${KX_ROOT}/cmake/kxlogics.pc.in ${CMAKE_BINARY_DIR}/kxlogics.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kxlogics.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# --- find_package(kxlogics) -> imported target kxlogics::kxlogics
install(EXPORT kxlogicsTargets NAMESPACE kxlogics:: DESTINATION ${KX_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${KX_ROOT}/cmake/kxlogicsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kxlogicsConfig.cmake INSTALL_DESTINATION ${KX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kxlogicsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kxlogicsConfig.cmake ${CMAKE_BINARY_DIR}/kxlogicsConfigVersion.cmake
  DESTINATION ${KX_CMAKE_DIR} COMPONENT dev)

# --- Example settings files, the C example and the documentation.
set(KX_EXAMPLES_DIR ${CMAKE_INSTALL_DOCDIR}/examples)
file(GLOB KX_EXAMPLE_SETTINGS ${KX_ROOT}/examples/config/*.ini)
if(KX_EXAMPLE_SETTINGS)
  install(FILES ${KX_EXAMPLE_SETTINGS} DESTINATION ${KX_EXAMPLES_DIR}/config COMPONENT dev)
endif()
file(GLOB KX_EXAMPLE_SOURCES ${KX_ROOT}/examples/*.c)
if(KX_EXAMPLE_SOURCES)
  install(FILES ${KX_EXAMPLE_SOURCES} DESTINATION ${KX_EXAMPLES_DIR} COMPONENT dev)
endif()
# The documents keep the layout of the source tree, so their links work installed too.
file(GLOB KX_DOCS ${KX_ROOT}/doc/*.md)
install(FILES ${KX_ROOT}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(FILES ${KX_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc COMPONENT dev)
file(GLOB KX_MAN_DOCS ${KX_ROOT}/doc/man/*.md)
install(FILES ${KX_MAN_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc/man COMPONENT dev)
install(FILES ${KX_ROOT}/abi/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/abi COMPONENT dev)

# --- Man pages, made from doc/man/<program>.md by doc/man/md2man.awk at build time and
# installed compressed (gzip -9n, as Debian wants them; man reads them so anywhere).
find_program(KX_AWK NAMES awk mawk gawk)
find_program(KX_GZIP NAMES gzip)
set(KX_MAN_SOURCES kx_loop tools kxclient kxsim kxdemo kxcheck kxlog)
set(KX_MAN_PAGES "")
if(KX_AWK AND KX_GZIP)
  foreach(page ${KX_MAN_SOURCES})
    set(src ${KX_ROOT}/doc/man/${page}.md)
    set(roff ${CMAKE_BINARY_DIR}/man/${page}.1)
    set(out ${roff}.gz)
    if(EXISTS ${src})
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${KX_AWK} -v version=${PROJECT_VERSION} -f ${KX_ROOT}/doc/man/md2man.awk ${src} > ${roff}
        COMMAND ${KX_GZIP} -9nf ${roff}
        DEPENDS ${src} ${KX_ROOT}/doc/man/md2man.awk
        COMMENT "Man page ${page}.1"
        VERBATIM)
      list(APPEND KX_MAN_PAGES ${out})
    endif()
  endforeach()
  add_custom_target(kx_man_pages ALL DEPENDS ${KX_MAN_PAGES})
  if(KX_MAN_PAGES)
    install(FILES ${KX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
else()
  message(WARNING "awk or gzip not found: the man pages are neither built nor installed")
endif()

# --- The Python package (component "python", sets KX_PYTHON_PACKAGE).
include(${KX_ROOT}/python/install.cmake OPTIONAL)

# --- Each Debian package carries the copyright file and the changelog (compressed) in
# /usr/share/doc/<package>/.
set(KX_PACKAGE_NAMES runtime libkxlogics2 dev libkxlogics-dev tools kxlogics-tools)
if(KX_PYTHON_PACKAGE)
  list(APPEND KX_PACKAGE_NAMES python python3-kxlogics)
endif()
configure_file(${KX_ROOT}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
if(KX_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
    COMMAND ${KX_GZIP} -9nc ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
    COMMENT "Changelog of the Debian packages"
    VERBATIM)
  add_custom_target(kx_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
endif()
while(KX_PACKAGE_NAMES)
  list(POP_FRONT KX_PACKAGE_NAMES component package)
  install(FILES ${KX_ROOT}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(KX_GZIP)
    install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endif()
endwhile()

# The runtime package lets dpkg run ldconfig through its trigger.
file(WRITE ${CMAKE_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")

# --- Debian packages: runtime (libraries), dev (header, .pc, CMake files), tools (programs),
# python (the Python package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxlogics)
set(CPACK_PACKAGE_VENDOR "kxlogics developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kxlogics developers <dev@kxlogics.invalid>")
# Each package's synopsis is the first line of its own description (below); with no
# common summary, CPack puts none in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Packaged binaries carry no debug information, as Debian packages do.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
if(KX_PYTHON_PACKAGE)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies on the system libraries from the SONAMEs the files need (dpkg-shlibdeps),
# and a shlibs file in the runtime package so packages linking libkxlogics.so.2 get
# "libkxlogics2 (>= version)" the same way.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkxlogics2)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/runtime/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "cash device interface library and its device driver
libkxlogics.so.2 lets a point-of-sale application (the cash register) drive a
closed note-and-coin cash device through a flat C interface; libwirello.so.1 is
the device driver that it loads at initKX (serial line or TCP).")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkxlogics-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkxlogics2 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "development files of the cash device interface library
The header kxlogics.h, the pkg-config file, the CMake package
(kxlogics::kxlogics), the documentation, a C example and example settings
files, for building cash register software against libkxlogics.so.2.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kxlogics-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The clients load libkxlogics.so.2 with dlopen, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libkxlogics2 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "console clients and simulated device for the cash device interface
The console clients kx_loop (driven by command files), tools (an interactive
menu) and kxclient (one action per run) drive libkxlogics.so.2; kxdemo runs
one sale step by step; kxsim simulates the cash device on a TCP port or a
pseudo-terminal; kxcheck checks that the device is there, talks and is
genuine; kxlog merges the log files into one decoded timeline and turns a
recorded session into a kxsim script.")
# Pure Python: one package for every architecture; it loads libkxlogics.so.2 with
# ctypes, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kxlogics)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9), libkxlogics2 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "kxlogics-tools (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "Python interface to the cash device interface library
The module kxlogics drives the cash device from Python through
libkxlogics.so.2 (ctypes, standard library only, typed): one method per
interface function, the device's events as data classes, status codes as
exceptions. kxlogics.testing runs the simulated device kxsim for tests, with
pytest fixtures.")
include(CPack)
