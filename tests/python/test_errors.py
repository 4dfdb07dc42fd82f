"""Every failure code raises KxError with the code and the library's text; the
expected outcomes are returned; bad arguments never reach the library."""

import socket
import textwrap
import time

import pytest

import kxlogics
from kxlogics import KxError, Status

from conftest import logged_in_paying, run_python


def free_closed_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize(
    "port_settings, code, text",
    [
        ("", Status.INPUT_PARAM_ERROR, "portSettings is empty"),
        ("Name:127.0.0.1:2101;", Status.INPUT_PARAM_ERROR, "portSettings invalid"),
        ("Type:rs232;Name:127.0.0.1:2101;", Status.INPUT_PARAM_ERROR, "portSettings invalid"),
        ("Type:USB;Name:x;", Status.ERROR, "Port type not implemented"),
        ("Type:RS232;", Status.ERROR, "Invalid portname"),
    ],
)
def test_init_refuses_bad_port_settings(kx_config, kx_library, port_settings, code, text):
    session = kxlogics.Session(port_settings, library=kx_library)
    with pytest.raises(KxError) as failure:
        with session:
            pytest.fail("the session must not start")
    assert failure.value.code is code
    assert failure.value.message == text
    assert failure.value.function == "initKX"
    assert str(failure.value) == f"initKX returned {int(code)} ({code.c_name}): {text}"
    assert not session.initiated
    # The library is free again: the next session may claim it.
    assert kx_library.owner() is None


def test_init_reports_a_device_that_is_not_there(kx_config, kx_library):
    session = kxlogics.Session(f"Type:RS232;Name:127.0.0.1:{free_closed_port()};", library=kx_library)
    with pytest.raises(KxError) as failure:
        session.open()
    assert failure.value.code is Status.ERROR
    assert failure.value.message  # the driver's own text
    assert kx_library.owner() is None


def test_calls_before_init_raise_not_initiated(kx_config, kx_library):
    session = kxlogics.Session("Type:RS232;Name:127.0.0.1:1;", library=kx_library)
    for call in (
        lambda: session.login(1, 1),
        lambda: session.enable_payin(),
        lambda: session.payout2(100, 0),
        lambda: session.is_open(),
        lambda: session.info(),
        lambda: session.exit(),
    ):
        with pytest.raises(KxError) as failure:
            call()
        assert (failure.value.code, failure.value.message) == (Status.ERROR, "Not initiated")
    # Settings may be changed before initKX.
    session.change_settings("StatusOkTimeout:20")


@pytest.mark.parametrize(
    "settings, duration, text",
    [
        ("StatusOkTimeout:20", 2, "unknown durationType"),
        ("", 0, "initSettings is empty"),
    ],
)
def test_change_settings_refuses_bad_arguments(kx_library, settings, duration, text):
    session = kxlogics.Session("Type:RS232;Name:127.0.0.1:1;", library=kx_library)
    with pytest.raises(KxError) as failure:
        session.change_settings(settings, duration)
    assert (failure.value.code, failure.value.message) == (Status.INPUT_PARAM_ERROR, text)


def test_logged_out_operations_raise_closed(kx_session):
    for call in (kx_session.enable_payin, kx_session.info, kx_session.change):
        with pytest.raises(KxError) as failure:
            call()
        assert (failure.value.code, failure.value.message) == (Status.CLOSED, "Closed")


def test_operation_the_state_does_not_allow_raises_not_supported(kx_session, kxsim):
    logged_in_paying(kx_session, kxsim)
    with pytest.raises(KxError) as failure:
        kx_session.deposit("x")  # deposit needs pay-in disabled
    assert failure.value.code is Status.NOT_SUPPORTED


@pytest.mark.parametrize(
    "operation, code, text, rest",
    [
        (lambda kx: kx.payout(100000000, 0), Status.INPUT_PARAM_ERROR, "Amount to dispense too big", None),
        (lambda kx: kx.payout(-1, 0), Status.INPUT_PARAM_ERROR, "Amount to dispense too small", None),
        (lambda kx: kx.payout(100, 5000), Status.DEPOSIT_TOO_BIG, "Amount to deposit too big", None),
        (lambda kx: kx.payout2(100, 5000), Status.DEPOSIT_TOO_BIG, "Amount to deposit too big", 0),
        (
            lambda kx: kx.amount_due(5000, "due"),
            Status.INPUT_PARAM_ERROR,
            "Paid in amount smaller than amount due",
            0,
        ),
        (lambda kx: kx.regret(5), Status.INPUT_PARAM_ERROR, "Invalid regretType", None),
    ],
    ids=["dispense-too-big", "dispense-too-small", "deposit-too-big", "payout2-deposit", "amount-due", "regret-type"],
)
def test_refused_cash_operations(kx_session, kxsim, operation, code, text, rest):
    logged_in_paying(kx_session, kxsim, 2000)
    mark = kxsim.mark()
    with pytest.raises(KxError) as failure:
        operation(kx_session)
    assert (failure.value.code, failure.value.message, failure.value.rest) == (code, text, rest)
    assert not kxsim.frames("<-", start=mark), "a refused operation must not reach the device"


def test_payout_the_device_cannot_make_raises_not_possible_with_the_rest(kx_session, kxsim):
    logged_in_paying(kx_session, kxsim, 10000)
    # 60.00 is above the ask-payout limit: the library asks the device first.
    kxsim.rest(1000)
    with pytest.raises(KxError) as failure:
        kx_session.payout2(6000, 10000, "big")
    assert failure.value.code is Status.NOT_POSSIBLE
    assert failure.value.rest == 1000
    assert not kxsim.frames("<-", "F"), "no payout after the device said it cannot pay"


@pytest.mark.kx_session(init_settings="PayOutAmountPerTimeLimitAmount:1000;PayOutAmountPerTimeLimitSeconds:60")
def test_payout_over_the_limit_per_time_raises(kx_session, kxsim):
    logged_in_paying(kx_session, kxsim)
    kx_session.disable_payin()
    assert kx_session.dispense(800) == 0
    with pytest.raises(KxError) as failure:
        kx_session.dispense(300)  # 11.00 within the minute, 10.00 allowed
    assert failure.value.code is Status.PAYOUT_LIMIT
    assert failure.value.message == "Payout larger than allowed limit per time unit"


def test_device_error_raises_until_reset(kx_session, kxsim):
    kx = kx_session
    kx.login(1, 1)
    kxsim.error(12)
    event = kx.wait_for(kxlogics.ErrorEvent)
    assert event.code == 12
    with pytest.raises(KxError) as failure:
        kx.enable_payin()
    assert (failure.value.code, failure.value.message) == (Status.ERROR, "Kovantrix has error(s)")
    kx.reset()
    kx.wait_for(kxlogics.StatusEvent, lambda e: e.ready)
    kx.enable_payin()


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda kx: kx.login(70000, 1), ValueError),
        (lambda kx: kx.payout(2**31, 0), ValueError),
        (lambda kx: kx.regret(2**15), ValueError),
        (lambda kx: kx.deposit("a\0b"), ValueError),
        (lambda kx: kx.deposit(12), TypeError),
        (lambda kx: kx.payout(1.5, 0), TypeError),
    ],
    ids=["short-overflow", "int-overflow", "regret-overflow", "nul-in-text", "not-a-text", "not-an-int"],
)
def test_arguments_that_do_not_fit_the_c_types_never_reach_the_library(kx_session, kxsim, call, error):
    kx_session.login(1, 1)
    mark = kxsim.mark()
    with pytest.raises(error):
        call(kx_session)
    assert not kxsim.frames("<-", start=mark)
    assert kx_session.is_open()


def test_a_second_session_cannot_take_the_library(kx_session, kxsim, kx_library):
    other = kxlogics.Session(kxsim.port_settings, library=kx_library)
    with pytest.raises(RuntimeError, match="another kxlogics.Session"):
        other.open()
    kx_session.login(1, 1)  # the first one is untouched


def test_library_calls_from_an_event_handler_are_refused(kx_session, kxsim, caplog):
    refused = []

    def handler(event):
        try:
            kx_session.logout()
        except RuntimeError as error:
            refused.append(str(error))

    kx_session.set_handler(handler)
    kx_session.login(1, 1)
    # The status event of the login's answer may follow the call's return.
    deadline = time.monotonic() + 5
    while not refused and time.monotonic() < deadline:
        time.sleep(0.01)
    kx_session.set_handler(None)
    assert refused and "from an event handler" in refused[0]
    assert kx_session.is_open()


def test_exit_from_an_event_handler_ends_the_session(kx_config, tmp_path):
    # In a process of its own: the driver library then stays loaded for good, and what
    # its delivery thread does after the handler returned shows at that process's end.
    script = textwrap.dedent(
        """
        import queue
        import kxlogics
        from kxlogics.testing import Simulator

        ended = queue.Queue()
        with Simulator() as sim:
            kx = kxlogics.Session(sim.port_settings)

            def on_error(event):
                if isinstance(event, kxlogics.ErrorEvent):
                    kx.exit()
                    ended.put(event.code)

            with kx:
                kx.login(1, 1)
                kx.set_handler(on_error)
                sim.error(55)
                print("ended", ended.get(timeout=10), "initiated", kx.initiated)
                sim.wait_trace("## disconnected")
        """
    )
    result = run_python(script, env={"KXLOGS": str(tmp_path)})
    assert result.returncode == 0, result.stdout
    assert "ended 55 initiated False" in result.stdout.splitlines()


@pytest.mark.kx_config(kxlogics="[Operation]\nPayOutAmountPerTimeLimitAmount=500\n")
def test_settings_file_of_the_fixture_is_read(kx_session, kxsim):
    logged_in_paying(kx_session, kxsim)
    kx_session.disable_payin()
    with pytest.raises(KxError) as failure:
        kx_session.dispense(600)
    assert failure.value.code is Status.PAYOUT_LIMIT


def test_session_left_open_is_ended_at_interpreter_exit(kxsim, kx_config, tmp_path):
    script = textwrap.dedent(
        f"""
        import kxlogics
        kx = kxlogics.Session({kxsim.port_settings!r})
        kx.open()
        kx.login(1, 1)
        print("open", kx.is_open())
        """
    )
    result = run_python(script, env={"KXLOGS": str(tmp_path)})
    assert result.returncode == 0 and "open True" in result.stdout, result.stdout
    kxsim.wait_trace("## disconnected (closed by the host)")
    api_log = next(tmp_path.glob("kxapi_*.log")).read_text(errors="replace")
    assert "exitKX: Ok!" in api_log
