"""The package installs offline with pip, is found by the loader's rules, and
`cmake --install` puts it in place."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kxlogics

from conftest import SOURCE_DIR, run_python

LIBRARY = os.environ.get("KXLOGICS_LIBRARY", "")


def tool_environment() -> dict:
    """The environment for pip and cmake: without a sanitizer runtime preloaded for
    the libraries (a sanitizer build), which those programs do not need."""
    environment = dict(os.environ, PIP_ROOT_USER_ACTION="ignore", PIP_NO_INPUT="1")
    environment.pop("LD_PRELOAD", None)
    return environment


def pip_available() -> bool:
    return subprocess.run([sys.executable, "-m", "pip", "--version"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=tool_environment()).returncode == 0


@pytest.fixture
def package_copy(tmp_path) -> Path:
    """The package sources in a scratch directory (pip builds in the tree it is given)."""
    copy = tmp_path / "src"
    shutil.copytree(SOURCE_DIR / "python", copy, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    return copy


def test_pip_installs_offline_and_the_installed_copy_works(tmp_path, package_copy):
    if not pip_available():
        pytest.skip(f"pip is not available for {sys.executable} (Debian: python3-pip)")
    target = tmp_path / "site"
    result = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
         "--no-cache-dir", "--disable-pip-version-check", "--target", str(target), str(package_copy)],
        env=tool_environment(),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        universal_newlines=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stdout
    assert (target / "kxlogics" / "py.typed").is_file()
    assert (target / "kxlogics" / "testing" / "pytest_plugin.py").is_file()
    # The installed copy, not the source tree, is imported; its pytest plugin is
    # declared; and it loads the library.
    code = (
        "import kxlogics, importlib.metadata as m;"
        f"assert kxlogics.__file__.startswith({str(target)!r}), kxlogics.__file__;"
        "eps = [e.value for e in m.distribution('kxlogics').entry_points if e.group == 'pytest11'];"
        "assert eps == ['kxlogics.testing.pytest_plugin'], eps;"
        "kxlogics.load_library(); print('ok', m.version('kxlogics'))"
    )
    checked = run_python(code, env={"PYTHONPATH": str(target)})
    assert checked.stdout.strip() == f"ok {kxlogics.__version__}", checked.stdout


def test_library_is_found_through_the_loader_search_path():
    if not LIBRARY:
        pytest.skip("KXLOGICS_LIBRARY does not name the built library")
    code = "import kxlogics; print(kxlogics.load_library().name)"
    environment = {
        "KXLOGICS_LIBRARY": "",
        "LD_LIBRARY_PATH": os.pathsep.join(filter(None, [os.path.dirname(LIBRARY), os.environ.get("LD_LIBRARY_PATH")])),
    }
    result = run_python(code, env=environment)
    assert result.stdout.strip() == "libkxlogics.so.2", result.stdout


def test_missing_library_says_what_to_do(tmp_path):
    code = (
        "import kxlogics\n"
        "try:\n"
        "    kxlogics.load_library()\n"
        "except kxlogics.LibraryError as error:\n"
        "    print(error)\n"
    )
    result = run_python(code, env={"KXLOGICS_LIBRARY": "", "LD_LIBRARY_PATH": str(tmp_path)})
    if "cannot load" not in result.stdout:
        pytest.skip("a libkxlogics.so.2 is installed on this machine")
    assert "KXLOGICS_LIBRARY" in result.stdout and "LD_LIBRARY_PATH" in result.stdout


def test_explicit_path_that_is_not_the_library_is_refused(tmp_path):
    with pytest.raises(kxlogics.LibraryError, match="cannot load"):
        kxlogics.load_library(tmp_path / "nothing.so")
    # A shared library without the interface.
    libc = "libc.so.6"
    with pytest.raises(kxlogics.LibraryError, match="does not export initKX"):
        kxlogics.load_library(libc)


def test_cmake_install_puts_the_package_in_place(tmp_path):
    build = os.environ.get("KX_BINARY_DIR")
    cmake = os.environ.get("KX_CMAKE_COMMAND", "cmake")
    if not build:
        pytest.skip("KX_BINARY_DIR does not name the build directory")
    prefix = tmp_path / "prefix"
    result = subprocess.run(
        [cmake, "--install", build, "--component", "python", "--prefix", str(prefix)],
        env=tool_environment(),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        universal_newlines=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stdout
    installed = sorted(prefix.rglob("kxlogics/__init__.py"))
    assert len(installed) == 1, result.stdout
    site = installed[0].parent.parent
    checked = run_python(
        "import kxlogics; print(kxlogics.__file__)", env={"PYTHONPATH": str(site)}
    )
    assert checked.stdout.strip().startswith(str(site)), checked.stdout
