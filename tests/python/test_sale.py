"""Sales through the Python package against kxsim: the calls, what reached the
device, and the outputs."""

import pytest

import kxlogics
from kxlogics import DeviceMode, DeviceStatus, RegretType, Status, StatusEvent

from conftest import logged_in_paying


def test_sale_with_amount_due_pays_the_change(kx_session, kxsim):
    kx = kx_session
    assert kx.is_open() is False
    kx.login(1, 7)
    assert kx.is_open() is True
    info = kx.info()
    assert info == kxlogics.DeviceInfo(level=1, commands="CDEFGH", master="01.07", info=info.info)
    assert info.info  # the product text of the verification reply

    kx.enable_payin()
    kxsim.insert(2000)
    paid = kx.wait_for(StatusEvent, lambda e: e.amount == 2000)
    assert (paid.status, paid.mode) == (DeviceStatus.READY, DeviceMode.OPEN)

    mark = kxsim.mark()
    assert kx.amount_due(1250, "sale-1") == 0
    assert kx.last_status == Status.OK and kx.last_message == "Done"
    # A payout of the 7.50 change that keeps the 20.00 paid in (the device gives out
    # the change and keeps 12.50). The transaction id stays in the driver's log.
    payout = kxsim.wait_frame("<-", "F", start=mark)
    assert payout.text == "F0000075000002000"
    kxsim.wait_trace("== payout paid 750 of 750", start=mark)

    kx.disable_payin()
    kx.logout()
    assert kx.is_open() is False
    # Verification, login, pay-in, payout, pay-in off, logout (the library may ask the
    # device with "D" before a payout; that is its rule, not the sale's).
    requests = [f.command for f in kxsim.frames("<-") if f.command != "D"]
    assert requests == ["X", "A", "H", "F", "G", "B"]


def test_payout2_and_dispense_report_the_rest(kx_session, kxsim):
    kx = kx_session
    logged_in_paying(kx, kxsim, 5000)
    assert kx.payout2(1000, 5000, "p2") == 0
    kxsim.wait_trace("== payout paid 1000 of 1000")
    kx.wait_for(StatusEvent, lambda e: e.status == DeviceStatus.READY and e.amount == 0)
    kx.disable_payin()
    mark = kxsim.mark()
    assert kx.dispense(300, "d1") == 0
    assert kxsim.wait_frame("<-", "C", start=mark).text == "C00000300"
    kxsim.wait_trace("== dispense paid 300 of 300", start=mark)


def test_deposit_keeps_what_was_paid_in(kx_session, kxsim):
    kx = kx_session
    logged_in_paying(kx, kxsim, 500, 200)
    kx.disable_payin()
    mark = kxsim.mark()
    kx.deposit("sale-7")
    # A deposit is a payout of nothing that keeps the whole amount.
    assert kxsim.wait_frame("<-", "F", start=mark).text == "F0000000000000700"


@pytest.mark.parametrize(
    "operation, request_text",
    [
        (lambda kx: kx.change(), "E1"),
        (lambda kx: kx.regret(RegretType.LAST_NOTE), "E2"),
        (lambda kx: kx.regret(RegretType.ALL), "E4"),
        (lambda kx: kx.reset(), "E3"),
    ],
    ids=["change", "regret-last-note", "regret-all", "reset"],
)
def test_give_back_and_reset_reach_the_device(kx_session, kxsim, operation, request_text):
    kx = kx_session
    logged_in_paying(kx, kxsim, 1000)
    mark = kxsim.mark()
    operation(kx)
    assert kxsim.wait_frame("<-", "E", start=mark).text == request_text


def test_ask_payout_answers_possible_and_not_possible_without_raising(kx_session, kxsim):
    kx = kx_session
    logged_in_paying(kx, kxsim)
    assert kx.ask_payout(100) == Status.OK
    assert kx.ask_payout2(100) == kxlogics.PayoutCheck(Status.OK, 0)
    kxsim.rest(300)
    check = kx.ask_payout2(5000)
    assert check == (Status.NOT_POSSIBLE, 300)
    assert not check.possible
    assert kx.last_message == "Not possible (rest)"
    kxsim.rest(50)
    assert kx.ask_payout(700) == Status.NOT_POSSIBLE


def test_login_str_and_settings_change(kx_session, kxsim):
    kx = kx_session
    kx.change_settings("StatusOkTimeout:20;PayOutOkCheck:1", kxlogics.Duration.UNTIL_NEXT_PAYOUT)
    kx.login_str("123", "45")
    # Both numbers are reduced to their last two digits.
    assert kxsim.frames("<-", "A")[0].text.startswith("A2345")


def test_init_again_returns_the_warning(kx_session):
    assert kx_session.init() == Status.WARNING
    assert kx_session.last_message == "Already initiated"
    assert kx_session.initiated


def test_session_as_context_manager_ends_the_library_session(kxsim, kx_config, kx_library):
    with kxlogics.Session(kxsim.port_settings, library=kx_library) as kx:
        assert kx.initiated
        kx.login(2, 2)
        kx.logout()
    assert not kx.initiated
    kxsim.wait_trace("## disconnected")
    # The library is free for the next session.
    with kxlogics.Session(kxsim.port_settings, library=kx_library) as again:
        again.login(3, 3)
        again.logout()
