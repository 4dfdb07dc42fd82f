"""The five events: their values, their order, the queue and the handler, and what
an exception in a handler does."""

import gc
import logging
import threading
import time

import pytest

import kxlogics
from kxlogics import (
    CashLevelEvent,
    CashSessionEvent,
    DeviceMode,
    DeviceStatus,
    ErrorEvent,
    LevelWarningEvent,
    SessionInfoType,
    StatusEvent,
    WarningType,
)

from conftest import logged_in_paying


def test_status_events_arrive_in_order(kx_session, kxsim):
    kx = kx_session
    kx.login(1, 1)
    login = kx.wait_for(StatusEvent)
    assert (login.status, login.mode) == (DeviceStatus.READY, DeviceMode.OPEN)
    kx.enable_payin()
    for value in (500, 200, 1000, 50):
        kxsim.insert(value)
    kx.wait_for(StatusEvent, lambda e: e.amount == 1750)
    # wait_for took only the last one; the others are still queued, in order.
    amounts = [e.amount for e in kx.events() if isinstance(e, StatusEvent) and e.amount]
    assert amounts == [500, 700, 1700]


def test_error_event(kx_session, kxsim):
    kx_session.login(1, 1)
    kxsim.error(7)
    event = kx_session.wait_for(ErrorEvent)
    assert event == ErrorEvent(7, "Error Code 7", "ErrorInfo Not set")


def test_cash_level_comes_before_its_level_warning(kx_session, kxsim):
    kx = kx_session
    kx.login(1, 1)
    list(kx.events())
    kxsim.level(1000, 2)  # 10.00 notes: two left, low
    kxsim.level(500, 0)  # 5.00 notes: none left, empty
    kxsim.record(10000, "high")
    kx.wait_for(LevelWarningEvent, lambda e: e.warning_type == WarningType.HIGH)
    events = [e for e in kx.events() if isinstance(e, (CashLevelEvent, LevelWarningEvent))]
    assert [type(e).__name__ for e in events] == [
        "CashLevelEvent",
        "LevelWarningEvent",
        "CashLevelEvent",
        "LevelWarningEvent",
        "CashLevelEvent",
    ]
    low_level, low_warning, empty_level, empty_warning, high_level = events
    assert (low_level.denomination, low_level.count) == (1000, 2)
    assert low_warning.warning_type is WarningType.LOW
    assert (low_warning.type_text, low_warning.denomination_text) == ("Low", "10")
    assert low_warning.warning_message == "10 Low (2 Left)"
    assert low_warning.ext_info == low_level.ext_info != ""
    assert (empty_level.denomination, empty_level.count) == (500, 0)
    assert (empty_warning.warning_type, empty_warning.type_text) == (WarningType.EMPTY, "Empty")
    assert (high_level.denomination, high_level.count) == (10000, 999)


@pytest.mark.parametrize(
    "kind, amount, info_type, reported",
    [
        ("BO/WD", 12000, SessionInfoType.BO_WITHDRAWAL, 12000),
        ("BO/RF", 500, SessionInfoType.BO_REFILL, 500),
        ("CR/WD", 2500, SessionInfoType.CR_WITHDRAWAL, 2500),
        ("CR/RF", 1, SessionInfoType.CR_REFILL, 1),
        ("Kovan", None, SessionInfoType.KX_BUSY, 0),
    ],
)
def test_cash_session_events(kx_session, kxsim, kind, amount, info_type, reported):
    kx_session.login(1, 1)
    kxsim.session(kind, amount)
    event = kx_session.wait_for(CashSessionEvent)
    assert (event.info_type, event.amount) == (info_type, reported)
    assert event.ext_info.startswith(kind)


@pytest.mark.kx_session(registration="events3")
def test_registration_without_cash_level_gives_only_the_warning(kx_session, kxsim):
    kx_session.login(1, 1)
    kxsim.level(1000, 1)
    kx_session.wait_for(LevelWarningEvent)
    kxsim.session("BO/WD", 100)
    kx_session.wait_for(CashSessionEvent)
    assert not [e for e in kx_session.events() if isinstance(e, CashLevelEvent)]


@pytest.mark.kx_session(registration="events")
def test_first_registration_has_no_cash_session_events(kx_session, kxsim):
    kx_session.login(1, 1)
    kxsim.session("BO/WD", 100)
    kxsim.level(1000, 1)
    kx_session.wait_for(CashLevelEvent)
    assert not [e for e in kx_session.events(timeout=0.1) if isinstance(e, (CashSessionEvent, LevelWarningEvent))]


def test_handler_runs_on_the_library_thread_and_its_exceptions_stay_there(kx_session, kxsim, caplog):
    seen = []
    threads = set()
    done = threading.Event()

    def handler(event):
        threads.add(threading.get_ident())
        seen.append(event)
        if isinstance(event, StatusEvent) and event.amount == 500:
            raise ZeroDivisionError("a fault in the cash register's handler")
        if isinstance(event, StatusEvent) and event.amount == 700:
            done.set()

    kx_session.set_handler(handler)
    with caplog.at_level(logging.ERROR, logger="kxlogics"):
        logged_in_paying(kx_session, kxsim)
        kxsim.insert(500)
        kxsim.insert(200)
        assert done.wait(5), "the events after the failing handler must still arrive"
    assert threading.get_ident() not in threads
    assert [e.amount for e in seen if isinstance(e, StatusEvent)][-2:] == [500, 700]
    faults = [r for r in caplog.records if r.exc_info and r.exc_info[0] is ZeroDivisionError]
    assert len(faults) == 1
    # The library went on: the session still works.
    kx_session.disable_payin()


def test_handler_given_to_the_session(kxsim, kx_config, kx_library):
    seen = []
    with kxlogics.Session(kxsim.port_settings, library=kx_library, on_event=seen.append) as kx:
        kx.login(1, 1)
        kx.logout()
        assert kx.next_event(timeout=0.05) is None  # nothing queued
    modes = [e.mode for e in seen if isinstance(e, StatusEvent)]
    assert modes[0] == DeviceMode.OPEN and modes[-1] == DeviceMode.CLOSED


def test_full_queue_drops_the_oldest(kxsim, kx_config, kx_library):
    with kxlogics.Session(kxsim.port_settings, library=kx_library, max_events=2) as kx:
        logged_in_paying(kx, kxsim)
        kxsim.insert(100, 200, 500, 200)
        kx.wait_for(StatusEvent, lambda e: e.amount == 1000)
        remaining = [e.amount for e in kx.events()]
        kx.logout()
    assert remaining == [800]  # the newest but one; wait_for took the newest
    assert kx.dropped_events >= 3


def test_events_after_exit_are_dropped_without_a_session(kxsim, kx_config, kx_library):
    with kxlogics.Session(kxsim.port_settings, library=kx_library) as kx:
        kx.login(1, 1)
    assert kx_library.owner() is None
    assert kx.next_event(timeout=0) is not None  # what came before the end is kept


def test_callbacks_survive_garbage_collection(kxsim, kx_config, kx_library):
    seen = []
    with kxlogics.Session(kxsim.port_settings, library=kx_library, on_event=seen.append) as kx:
        kx.login(1, 1)
        kx.enable_payin()
        gc.collect()
        kxsim.insert(1000)
        kxsim.wait_trace('-> frame "a0000100001"')
        deadline = time.monotonic() + 5
        while not any(isinstance(e, StatusEvent) and e.amount == 1000 for e in seen):
            assert time.monotonic() < deadline, seen
            time.sleep(0.01)
        kx.logout()
