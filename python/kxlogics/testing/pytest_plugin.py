"""pytest plugin: fixtures for tests against the simulated cash device.

Enabled by itself once the package is installed (entry point ``pytest11``); else
``-p kxlogics.testing.pytest_plugin`` or ``pytest_plugins = ["kxlogics.testing.pytest_plugin"]``
in a ``conftest.py``.

Fixtures:

``kx_library``
    the loaded :class:`kxlogics.Library` (``--kxlogics-library``, ``$KXLOGICS_LIBRARY``
    or the loader's search path).
``kx_logs``
    the directory of the library's log files (``KXLOGS``): one per test run, because
    the library chooses its log directory once per day in a process.
``kx_config``
    a fresh ``KXCONFIG`` directory with empty ``kxlogics.ini``, ``wirello.ini`` and
    ``kxlang.ini`` (every setting at its default); the marker
    ``@pytest.mark.kx_config(kxlogics="[Operation]\\nPayOutOkCheck=1\\n")`` gives contents.
``kxsim``
    a started :class:`~kxlogics.testing.Simulator` on a free loopback port, with its
    trace in the test's temporary directory; stopped after the test, and the test
    fails if kxsim rejected one of its control lines. A failing test's report ends
    with the last lines of the trace (and, with ``kx_session``, of the library's
    logic log). ``@pytest.mark.kxsim("--content",
    "2000:10:3")`` gives options, ``@pytest.mark.kxsim(pty=True)`` a pseudo-terminal.
``kx_session``
    a :class:`kxlogics.Session` on ``kxsim``, initiated (not logged in); afterwards
    it is logged out if still open and ended. ``@pytest.mark.kx_session(init_settings=...,
    registration=...)`` passes arguments to the Session.
"""

import os
from pathlib import Path
from typing import Any, Generator, Iterator

import pytest

import kxlogics
from kxlogics.testing import Simulator, find_kxsim

_CONFIG_FILES = ("kxlogics", "wirello", "kxlang")
_TRACE_LINES_SHOWN = 40


def pytest_addoption(parser: "pytest.Parser") -> None:
    group = parser.getgroup("kxlogics")
    group.addoption("--kxlogics-library", default=None, help="path of libkxlogics.so.2 to test")
    group.addoption("--kxsim", default=None, help="path of the kxsim program")


def pytest_configure(config: "pytest.Config") -> None:
    config.addinivalue_line("markers", "kxsim(*args, pty=False): options for the kxsim fixture")
    config.addinivalue_line("markers", "kx_config(kxlogics=, wirello=, kxlang=): settings files")
    config.addinivalue_line("markers", "kx_session(**kwargs): arguments of the kx_session Session")


def _report_tails(item: "pytest.Item", call: "pytest.CallInfo[None]") -> Generator[None, Any, None]:
    """A failing test that used the kxsim fixture shows the end of kxsim's trace."""
    outcome = yield
    report = outcome.get_result()
    simulator = getattr(item, "funcargs", {}).get("kxsim")
    if report.failed and isinstance(simulator, Simulator):
        lines = [str(line) for line in simulator.trace()[-_TRACE_LINES_SHOWN:]]
        report.sections.append(("kxsim trace (last lines)", "\n".join(lines)))
    logs = os.environ.get("KXLOGS")
    if report.failed and logs and "kx_session" in getattr(item, "fixturenames", ()):
        # The library's side of the same moments: its logic log (errors included).
        for log in sorted(Path(logs).glob("kxlogic_*.log")):
            try:
                # Lines end at a line feed only: texts in the log hold the field
                # separator 0x1C, which str.splitlines() takes for a line end.
                lines = log.read_bytes().decode("utf-8", "replace").split("\n")
                tail = [line for line in lines if line][-_TRACE_LINES_SHOWN:]
            except OSError:
                continue
            report.sections.append((f"{log.name} (last lines)", "\n".join(tail)))


# The hook wrapper around the report. (pytest's marker is untyped where pluggy is.)
pytest_runtest_makereport = getattr(pytest, "hookimpl")(hookwrapper=True)(_report_tails)


@pytest.fixture(scope="session")
def kx_logs(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The library's log directory for this run (``KXLOGS``, unless already set)."""
    if os.environ.get("KXLOGS"):
        return Path(os.environ["KXLOGS"])
    path = tmp_path_factory.mktemp("kxlogs")
    os.environ["KXLOGS"] = str(path)
    return path


@pytest.fixture(scope="session")
def kx_library(request: pytest.FixtureRequest, kx_logs: Path) -> kxlogics.Library:
    """The interface library, loaded once (after ``KXLOGS`` is set)."""
    return kxlogics.load_library(request.config.getoption("--kxlogics-library"))


@pytest.fixture
def kx_config(request: pytest.FixtureRequest, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """A fresh ``KXCONFIG`` directory for this test."""
    directory = tmp_path / "config"
    directory.mkdir()
    marker = request.node.get_closest_marker("kx_config")
    contents = dict(marker.kwargs) if marker else {}
    unknown = set(contents) - set(_CONFIG_FILES)
    if unknown:
        raise pytest.UsageError(f"kx_config knows {', '.join(_CONFIG_FILES)}, not {', '.join(unknown)}")
    for name in _CONFIG_FILES:
        (directory / f"{name}.ini").write_text(contents.get(name, ""))
    monkeypatch.setenv("KXCONFIG", str(directory))
    return directory


@pytest.fixture
def kxsim(request: pytest.FixtureRequest, tmp_path: Path) -> Iterator[Simulator]:
    """kxsim for this test, on its own port, with its trace in the test's directory."""
    marker = request.node.get_closest_marker("kxsim")
    args = list(marker.args) if marker else []
    pty = bool(marker.kwargs.get("pty", False)) if marker else False
    directory = tmp_path / "kxsim"
    directory.mkdir()
    program = find_kxsim(request.config.getoption("--kxsim"))
    simulator = Simulator(args, pty=pty, kxsim=program, directory=directory)
    try:
        yield simulator
    finally:
        simulator.stop()
    errors = simulator.control_errors()
    if errors:
        pytest.fail("kxsim rejected control lines: " + "; ".join(errors), pytrace=False)


@pytest.fixture
def kx_session(
    request: pytest.FixtureRequest,
    kxsim: Simulator,
    kx_config: Path,
    kx_library: kxlogics.Library,
) -> Iterator[kxlogics.Session]:
    """A Session on ``kxsim``, initiated; logged out (if open) and ended afterwards."""
    marker = request.node.get_closest_marker("kx_session")
    kwargs = dict(marker.kwargs) if marker else {}
    session = kxlogics.Session(kxsim.port_settings, library=kx_library, **kwargs)
    if session.open() == kxlogics.Status.WARNING:
        session.library.release(session)
        pytest.fail(
            "the library was already initiated: an earlier session in this process did not end",
            pytrace=False,
        )
    try:
        yield session
    finally:
        if session.initiated:
            try:
                if session.is_open():
                    session.logout()
            except kxlogics.KxError:
                pass  # the test may have left the device unable to log out
            session.exit()
