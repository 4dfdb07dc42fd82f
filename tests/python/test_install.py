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


def venv_available() -> bool:
    return subprocess.run([sys.executable, "-c", "import ensurepip, venv"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=tool_environment()).returncode == 0


@pytest.mark.parametrize(
    "options",
    [["--no-index"], ["--no-build-isolation", "--no-index"]],
    ids=["isolated", "no_build_isolation"],
)
def test_fresh_virtual_environment_installs_it_offline(tmp_path, package_copy, options):
    # Nothing but the interpreter and what venv puts in (pip; no wheel package).
    if not venv_available():
        pytest.skip(f"{sys.executable} cannot make virtual environments with pip (Debian: python3-venv)")
    environment = tool_environment()
    environment.pop("PYTHONPATH", None)
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", str(venv)], env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)
    assert made.returncode == 0, made.stdout
    python = str(venv / "bin" / "python")
    before = sorted(p.relative_to(package_copy) for p in package_copy.rglob("*"))
    result = subprocess.run(
        [python, "-m", "pip", "install", "--no-cache-dir", "--disable-pip-version-check", *options,
         str(package_copy)],
        env=environment,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        universal_newlines=True,
        timeout=180,
    )
    assert result.returncode == 0, result.stdout
    # Nothing was written into the tree it was given (no build/, no kxlogics.egg-info).
    assert sorted(p.relative_to(package_copy) for p in package_copy.rglob("*")) == before
    code = (
        "import sys, kxlogics, importlib.metadata as m;"
        "assert kxlogics.__file__.startswith(sys.prefix), kxlogics.__file__;"
        "eps = [e.value for e in m.distribution('kxlogics').entry_points if e.group == 'pytest11'];"
        "assert eps == ['kxlogics.testing.pytest_plugin'], eps;"
        "kxlogics.load_library(); print('ok', m.version('kxlogics'))"
    )
    # The library as the tests load it (in a sanitizer build, with its runtime).
    checked = subprocess.run([python, "-c", code], env=dict(os.environ, PYTHONPATH=""),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                             timeout=60)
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
