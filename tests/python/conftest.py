"""Tests of the Python package against the built libraries and kxsim.

Run by ctest (tests/python/CMakeLists.txt sets KXLOGICS_LIBRARY, KXSIM and
PYTHONPATH); by hand from a build tree:

    PYTHONPATH=python KXLOGICS_LIBRARY=build/lib/libkxlogics.so.2 \
    KXSIM=build/bin/kxsim python3 -m pytest tests/python
"""

import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Optional

import pytest

import kxlogics

pytest_plugins = ["kxlogics.testing.pytest_plugin"]

SOURCE_DIR = Path(os.environ.get("KX_SOURCE_DIR", Path(__file__).resolve().parents[2]))

# Paths given relative to where pytest was started also hold for the programs the
# tests start elsewhere.
for _name in ("PYTHONPATH", "KXLOGICS_LIBRARY", "KXSIM"):
    if os.environ.get(_name):
        os.environ[_name] = os.pathsep.join(
            os.path.abspath(part) if _name == "PYTHONPATH" or "/" in part else part
            for part in os.environ[_name].split(os.pathsep)
            if part
        )


def logged_in_paying(kx: kxlogics.Session, sim, *values: int) -> None:
    """Logs in, enables pay-in and lets the customer pay ``values``; returns once the
    status event with the total has arrived."""
    kx.login(1, 1)
    kx.enable_payin()
    if values:
        sim.insert(*values)
        total = sum(values)
        kx.wait_for(kxlogics.StatusEvent, lambda e: e.amount == total)


def run_python(code: str, env: Optional[Dict[str, str]] = None, timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs ``code`` in a fresh interpreter (the same one) and returns the result."""
    environment = dict(os.environ)
    environment.update(env or {})
    return subprocess.run(
        [sys.executable, "-c", code],
        env=environment,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        universal_newlines=True,
        timeout=timeout,
    )


def pid_alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is dead for our purpose.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


@pytest.fixture
def frames_of(kxsim):
    """The texts of the host's frames from a trace mark on."""

    def texts(start: int = 0, direction: str = "<-") -> List[str]:
        return [frame.text for frame in kxsim.frames(direction, start=start)]

    return texts


# A file whose every test was skipped ends with 77, which ctest reports as skipped.
_outcomes = {"skipped": 0, "other": 0}


def pytest_runtest_logreport(report):
    if report.when == "call" or (report.when == "setup" and report.outcome != "passed"):
        _outcomes["skipped" if report.outcome == "skipped" else "other"] += 1


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == 0 and _outcomes["skipped"] and not _outcomes["other"]:
        session.exitstatus = 77
