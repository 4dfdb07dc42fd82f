"""The library's log lines reach the logging module (logger kxlogics), whole; the
pytest plugin's log tail keeps them whole too."""

import logging
import os
import re
import subprocess
import sys
import textwrap
import time

import pytest

import kxlogics
from kxlogics.library_log import LogForwarder, parse_line


def test_session_forwards_the_library_s_log_lines(kx_library, kx_config, kxsim, caplog):
    caplog.set_level(logging.DEBUG, logger="kxlogics")
    session = kxlogics.Session(kxsim.port_settings, library=kx_library, forward_logs=True)
    with session as kx:
        kx.login(1, 1)
        kx.enable_payin()
        with pytest.raises(kxlogics.KxError):
            kx.amount_due(5000)  # nothing was paid in
        kx.logout()
    forwarded = [r for r in caplog.records if r.name.startswith("kxlogics.")]
    by_logger = {r.name for r in forwarded}
    assert {"kxlogics.api", "kxlogics.logic", "kxlogics.driver"} <= by_logger, by_logger
    api = [r.getMessage() for r in forwarded if r.name == "kxlogics.api"]
    assert "=> loginKX(1, 1, message)" in api, api
    # The lines of the whole session, up to exitKX, arrived before the block ended.
    assert any(m.startswith("== exitKX: Ok!") for m in api), api[-5:]
    # An error line is an error record, with the line's own time.
    errors = [r for r in forwarded if r.levelno == logging.ERROR]
    assert errors and all(r.getMessage().startswith("!!") for r in errors), [r.getMessage() for r in errors]
    assert any("amountDueKX" in r.getMessage() for r in errors)
    assert all(re.fullmatch(r"\d\d:\d\d:\d\d\.\d\d\d", r.kx_time) for r in forwarded)
    # A device message with field separators is one record, marker and all.
    separated = [r.getMessage() for r in forwarded if "\x1c" in r.getMessage()]
    assert separated and all(m[:2] in ("<-", "->", "<=", "=>", "==") for m in separated), separated[:3]


def test_without_forwarding_no_line_is_logged(kx_library, kx_config, kxsim, caplog):
    caplog.set_level(logging.DEBUG, logger="kxlogics")
    with kxlogics.Session(kxsim.port_settings, library=kx_library) as kx:
        kx.login(1, 1)
        kx.logout()
    assert not [r for r in caplog.records if r.name.startswith("kxlogics.")]


def test_forwarder_follows_a_file_from_its_end_and_after_it_was_emptied(tmp_path, caplog):
    caplog.set_level(logging.DEBUG, logger="kxlogics")
    forwarder = LogForwarder(str(tmp_path), interval=60)
    day = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")[time.localtime().tm_wday]
    log = tmp_path / f"kxlogic_{day}.log"
    log.write_bytes(b"w51 10:00:00.000 == before the start\n")
    forwarder.start()
    with open(log, "ab") as out:
        out.write(b"w51 10:00:01.000 <- message \"a0000\x1c2000\x1c01\"\nw51 10:00:02.000 !! half")
    forwarder.poll()
    log.write_bytes(b"w52 09:00:00.000 ## Session Starting\n")  # a new week empties it
    forwarder.stop()
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("DEBUG", '<- message "a0000\x1c2000\x1c01"'),
        ("INFO", "## Session Starting"),
    ]
    assert parse_line("not a log line") == (logging.DEBUG, "not a log line", "")


def test_plugin_shows_whole_log_lines_of_a_failing_test(tmp_path):
    (tmp_path / "test_failing.py").write_text(textwrap.dedent(
        """
        def test_fails_after_a_login(kx_session):
            kx_session.login(1, 1)
            assert False, "fails on purpose"
        """
    ))
    result = subprocess.run(
        [sys.executable, "-B", "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p",
         "kxlogics.testing.pytest_plugin", "test_failing.py"],
        cwd=tmp_path, env=dict(os.environ, KXLOGS=str(tmp_path / "logs")), stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, universal_newlines=True, timeout=120,
    )
    assert result.returncode == 1, result.stdout
    section = re.search(r"-+ kxlogic_\w+\.log \(last lines\) -+\n(.*?)\n(?:-+ |=+ )", result.stdout, re.DOTALL)
    assert section, result.stdout
    lines = section.group(1).split("\n")
    assert any("\x1c" in line for line in lines), lines
    assert all(re.match(r"w\d\d \d\d:\d\d:\d\d\.\d\d\d ", line) for line in lines), lines
    assert "kxsim trace (last lines)" in result.stdout
