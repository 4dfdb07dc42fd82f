"""kxlogics.testing: the Simulator's faults seen through a session, its trace, its
control lines, and that it always ends."""

import os
import signal
import textwrap
import time

import pytest

from kxlogics import KxError, Status, StatusEvent
from kxlogics.testing import Frame, Simulator, SimulatorError, printable

from conftest import logged_in_paying, pid_alive, run_python


def test_nak_makes_the_driver_repeat_the_frame(kx_session, kxsim):
    kx_session.login(1, 1)
    kxsim.nak(2)
    mark = kxsim.mark()
    kx_session.enable_payin()
    assert [f.text for f in kxsim.frames("<-", start=mark)] == ["H", "H", "H"]
    naks = [t for t in kxsim.trace()[mark:] if (t.mark, t.text) == ("->", "NAK")]
    assert len(naks) == 2


def test_bad_check_byte_is_refused_by_the_driver_and_sent_again(kx_session, kxsim):
    kx_session.login(1, 1)
    kx_session.enable_payin()
    mark = kxsim.mark()
    kxsim.badlrc(1)
    kxsim.insert(1000)
    kx_session.wait_for(StatusEvent, lambda e: e.amount == 1000)
    # The next frame the device sends (whichever message it is) goes out bad once.
    sent = kxsim.frames("->", start=mark)
    assert [f.ok for f in sent][:2] == [False, True]
    assert sent[0].text == sent[1].text
    assert ("<-", "NAK") in [(t.mark, t.text) for t in kxsim.trace()[mark:]]


def test_acknowledged_message_without_eot_is_still_delivered(kx_session, kxsim):
    kx_session.login(1, 1)
    mark = kxsim.mark()
    kx_session.enable_payin()
    # Let the device's answer to the enable go out whole first.
    kxsim.wait_frame("->", "a", start=mark)
    kxsim.wait_trace(lambda t: (t.mark, t.text) == ("->", "EOT"), start=mark)
    kxsim.noeot(1)
    kxsim.insert(500)
    kxsim.wait_trace('EOT left out after "a0000050001"')
    # The host acknowledged the frame: the device will not send it again, and
    # the host delivers it once its wait for the EOT has ended.
    kx_session.wait_for(StatusEvent, lambda e: e.amount == 500, timeout=3)


def test_garbage_on_the_line_does_not_stop_the_session(kx_session, kxsim):
    logged_in_paying(kx_session, kxsim)
    kxsim.garbage(64)
    kxsim.insert(200)
    kx_session.wait_for(StatusEvent, lambda e: e.amount == 200)
    kx_session.disable_payin()


def test_closed_connection_fails_the_next_request(kx_session, kxsim):
    logged_in_paying(kx_session, kxsim)
    kxsim.close()
    kxsim.wait_trace("## disconnected")
    with pytest.raises(KxError) as failure:
        kx_session.disable_payin()
    assert failure.value.code in (Status.SENDFAILED, Status.ERROR, Status.TIMEOUT)


def test_slow_answers_within_the_driver_s_wait_still_work(kx_session, kxsim):
    kx_session.login(1, 1)
    kxsim.delay(100)
    kx_session.enable_payin()
    kxsim.delay(0)


def test_control_lines_are_checked_before_they_are_sent(kxsim):
    for call in (
        lambda: kxsim.insert(),
        lambda: kxsim.insert(-5),
        lambda: kxsim.insert(True),
        lambda: kxsim.error(100),
        lambda: kxsim.record(100, "middle"),
        lambda: kxsim.session("XX/YY", 1),
        lambda: kxsim.command("status\ninsert 100"),
        lambda: kxsim.send("a\nb"),
        lambda: kxsim.content("1000:1 2000:1"),
    ):
        with pytest.raises((ValueError, TypeError)):
            call()
    assert not [t for t in kxsim.trace() if t.mark == ">>"], "nothing reached kxsim"


def test_rejected_control_line_is_reported():
    with Simulator() as sim:
        sim.insert(300)  # there is no 3.00 denomination
        sim.status()
        assert sim.control_errors() == ["no denomination 300"]


def test_state_and_trace_lines(kxsim):
    assert kxsim.state().split()[:3] == ["status=3", "mode=0", "paidin=0"]
    kxsim.wait_trace("== state status=3")
    lines = kxsim.trace()
    assert lines[0].mark == "##" and lines[0].text.startswith("listening on")
    assert str(lines[0]).endswith(lines[0].text)


def test_frames_are_parsed_with_direction_and_check(kxsim, kx_session):
    kx_session.login(1, 1)
    login = kxsim.frames("<-", "A")[0]
    assert isinstance(login, Frame) and login.ok and login.command == "A"
    assert len(login.lrc) == 2
    assert all(f.direction == "->" for f in kxsim.frames("->"))


def test_printable_matches_the_trace_form():
    assert printable('a"b\\c\x1c\x7f') == 'a\\"b\\\\c\\x1C\\x7F'


@pytest.mark.kxsim(pty=True)
def test_session_over_a_pseudo_terminal(kx_session, kxsim):
    assert kxsim.pty_path and kxsim.port_settings == f"Type:RS232;Name:{kxsim.pty_path};"
    logged_in_paying(kx_session, kxsim, 1000)
    assert kx_session.amount_due(600) == 0


def test_options_reach_kxsim():
    with Simulator(["--content", "1000:3:1,100:50:5"]) as sim:
        assert "content=1000:3:1,100:50:5" in sim.state().split()
    with pytest.raises(SimulatorError, match="did not start"):
        Simulator(["--no-such-option"])


def test_stop_ends_it_for_certain_and_twice():
    sim = Simulator()
    pid = sim.pid
    assert sim.running() and pid_alive(pid)
    assert sim.stop() == 0
    assert not pid_alive(pid)
    assert sim.stop() == 0
    with pytest.raises(SimulatorError):
        sim.insert(100)
    sim.cleanup()
    assert not os.path.exists(sim.directory)


def test_stop_kills_a_simulator_that_ignores_the_end_of_input():
    sim = Simulator()
    os.kill(sim.pid, signal.SIGSTOP)  # it cannot react to anything now
    started = time.monotonic()
    status = sim.stop(timeout=0.5)
    assert status == -signal.SIGKILL
    assert time.monotonic() - started < 5
    sim.cleanup()


@pytest.mark.parametrize("ending", ["normal", "exception", "os._exit", "SIGKILL"])
def test_no_simulator_outlives_its_interpreter(tmp_path, ending):
    pid_file = tmp_path / "pid"
    script = textwrap.dedent(
        f"""
        import os, signal
        from kxlogics.testing import Simulator
        sim = Simulator()
        open({str(pid_file)!r}, "w").write(str(sim.pid))
        if {ending!r} == "exception":
            raise SystemExit("failed half-way")
        if {ending!r} == "os._exit":
            os._exit(3)
        if {ending!r} == "SIGKILL":
            os.kill(os.getpid(), signal.SIGKILL)
        """
    )
    run_python(script)
    pid = int(pid_file.read_text())
    deadline = time.monotonic() + 5
    while pid_alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not pid_alive(pid), f"kxsim {pid} still runs after the interpreter ended ({ending})"


@pytest.mark.parametrize("exists", [True, False], ids=["existing", "missing"])
def test_relative_directory_is_taken_from_the_caller_s_working_directory(tmp_path, monkeypatch, exists):
    if exists:
        (tmp_path / "sim4").mkdir()
    monkeypatch.chdir(tmp_path)
    with Simulator(directory="sim4") as sim:
        assert sim.directory == str(tmp_path / "sim4")
        assert sim.state().startswith("status=3")
    trace = (tmp_path / "sim4" / "kxsim.trace").read_text()
    assert "listening on 127.0.0.1:" in trace and "== state status=3" in trace


def test_relative_script_and_trace_are_taken_from_the_caller_s_working_directory(tmp_path, monkeypatch):
    # A script such as kxlog --to-script writes, named as the caller sees it.
    (tmp_path / "incident.kxsim").write_text("# recorded\ncontent 1000:3:1,100:50:5\n")
    monkeypatch.chdir(tmp_path)
    with Simulator(["--script", "incident.kxsim", "--trace", "incident.trace"]) as sim:
        assert "content=1000:3:1,100:50:5" in sim.state().split()
        assert sim.trace_path == str(tmp_path / "incident.trace")
        assert any(line.text == "content 1000:3:1,100:50:5" for line in sim.trace())
    assert "== state status=3" in (tmp_path / "incident.trace").read_text()
