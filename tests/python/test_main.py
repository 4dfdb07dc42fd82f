"""python -m kxlogics: the versions and the check of the library's path."""

import os
import shutil
import subprocess
import sys

import pytest

import kxlogics

LIBRARY = os.environ.get("KXLOGICS_LIBRARY", "")


def run_main(*args: str, **environment: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-B", "-m", "kxlogics", *args], env=dict(os.environ, **environment),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, timeout=60)


@pytest.fixture
def built_library() -> str:
    if not LIBRARY:
        pytest.skip("KXLOGICS_LIBRARY does not name the built library")
    return LIBRARY


def test_prints_the_versions_and_the_library_s_files(built_library):
    result = run_main()
    assert result.returncode == 0, result.stdout
    lines = result.stdout.splitlines()
    assert lines[0].startswith(f"kxlogics {kxlogics.__version__} (Python package, ")
    real = os.path.realpath(built_library)
    assert lines[1] == f"library: {built_library} (from $KXLOGICS_LIBRARY) is {real}", lines
    assert lines[2] == "library version: 2.4.2.5; all 24 interface functions: ok", lines
    driver = os.path.join(os.path.dirname(real), "libwirello.so.1")
    assert lines[3] == f"driver: {driver} is {os.path.realpath(driver)}: ok", lines


def test_a_library_without_its_driver_fails_the_check(built_library, tmp_path):
    copy = tmp_path / "libkxlogics.so.2.4.2.5"
    shutil.copy(os.path.realpath(built_library), copy)
    os.symlink(copy.name, tmp_path / "libkxlogics.so.2")
    result = run_main(str(tmp_path / "libkxlogics.so.2"))
    assert result.returncode == 1, result.stdout
    assert f"is {copy}" in result.stdout and "library version: 2.4.2.5;" in result.stdout
    assert f"driver: libwirello.so.1 is missing beside the library (expected {tmp_path}/libwirello.so.1)" \
        in result.stdout


def test_a_library_that_is_not_found_says_what_to_do(tmp_path):
    result = run_main(KXLOGICS_LIBRARY="", LD_LIBRARY_PATH=str(tmp_path))
    if result.returncode == 0:
        pytest.skip("a libkxlogics.so.2 is installed on this machine")
    assert result.returncode == 1, result.stdout
    assert "library: cannot load libkxlogics.so.2" in result.stdout and "KXLOGICS_LIBRARY" in result.stdout
