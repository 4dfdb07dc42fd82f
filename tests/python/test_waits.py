"""Failure codes that take the library's own waiting time, in a file of their own so
that their seconds run in parallel with the other files."""

import pytest

from kxlogics import DeviceStatus, KxError, Status, StatusEvent

from conftest import logged_in_paying


@pytest.mark.kx_session(init_settings="StatusOkTimeout:1")
def test_device_that_stays_busy_raises_busy(kx_session, kxsim):
    kx_session.login(1, 1)
    kxsim.busy(3000)
    busy = kx_session.wait_for(StatusEvent, lambda e: e.status == DeviceStatus.BUSY)
    with pytest.raises(KxError) as failure:
        kx_session.logout()  # waits StatusOkTimeout (1 s) for the device to be ready
    assert (failure.value.code, failure.value.message) == (Status.BUSY, "Kovantrix is busy")
    kx_session.wait_for(StatusEvent, lambda e: e.ready and e.received > busy.received, timeout=5)
    kx_session.logout()


def test_dead_device_raises_send_failed(kx_session, kxsim):
    kx = kx_session
    logged_in_paying(kx_session, kxsim)
    kxsim.silent(True)
    with pytest.raises(KxError) as failure:
        kx.disable_payin()
    assert (failure.value.code, failure.value.message) == (Status.SENDFAILED, "Send failed")
    kxsim.silent(False)
    kxsim.status()
    kx.disable_payin()
