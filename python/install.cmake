# The Python package kxlogics (python/): `make install` / `cmake --install` puts it
# into the prefix's Python directory as the component "python", which `make package`
# turns into the Debian package python3-kxlogics. The package's own build backend
# (python/kxlogics_build.py) writes the files and their metadata (so pytest finds its
# plugin): nothing but the interpreter is needed, neither pip nor setuptools.
#
#   -DKX_INSTALL_PYTHON=OFF           do not install it
#   -DKX_PYTHON=/usr/bin/python3      the interpreter that installs it
#   -DKX_PYTHON_INSTALL_DIR=lib/...   where, relative to the prefix (or absolute)
#
# Sets KX_PYTHON_PACKAGE when the component is installed.
option(KX_INSTALL_PYTHON "Install the Python package kxlogics with the libraries" ON)
set(KX_PYTHON "" CACHE FILEPATH "Python interpreter that installs the Python package (empty: search)")
set(KX_PYTHON_INSTALL_DIR "" CACHE STRING
  "Directory of the Python package, relative to the prefix (empty: the interpreter's)")

if(KX_INSTALL_PYTHON)
  set(KX_PYTHON_INSTALLER "${KX_PYTHON}")
  if(NOT KX_PYTHON_INSTALLER)
    if(EXISTS /usr/bin/python3)
      set(KX_PYTHON_INSTALLER /usr/bin/python3)
    else()
      find_program(KX_PYTHON3_PROGRAM python3)
      if(KX_PYTHON3_PROGRAM)
        set(KX_PYTHON_INSTALLER ${KX_PYTHON3_PROGRAM})
      endif()
    endif()
  endif()
  # Layout of the interpreter: "VERSION DEBIAN", e.g. "3.11 1".
  set(KX_PYTHON_LAYOUT "")
  if(KX_PYTHON_INSTALLER)
    execute_process(
      COMMAND ${KX_PYTHON_INSTALLER} -c
        "import sys; print('%d.%d' % sys.version_info[:2], int(any(p.endswith('dist-packages') for p in sys.path)))"
      RESULT_VARIABLE KX_PYTHON_RESULT OUTPUT_VARIABLE KX_PYTHON_LAYOUT
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT KX_PYTHON_RESULT EQUAL 0)
      set(KX_PYTHON_LAYOUT "")
    endif()
  endif()
  if(KX_PYTHON_LAYOUT)
    string(REPLACE " " ";" KX_PYTHON_LAYOUT "${KX_PYTHON_LAYOUT}")
    list(GET KX_PYTHON_LAYOUT 0 KX_PYTHON_VERSION)
    list(GET KX_PYTHON_LAYOUT 1 KX_PYTHON_DEBIAN)
    configure_file(${KX_ROOT}/python/install_package.cmake.in
      ${CMAKE_BINARY_DIR}/python_install_package.cmake @ONLY)
    install(SCRIPT ${CMAKE_BINARY_DIR}/python_install_package.cmake COMPONENT python)
    install(FILES ${KX_ROOT}/examples/sale.py
      DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT python)
    set(KX_PYTHON_PACKAGE ON)
  else()
    message(STATUS "No Python 3 interpreter found: the Python package kxlogics is not installed")
  endif()
endif()
