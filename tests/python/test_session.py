"""close() beside the context manager, and what repr shows of the objects."""

import pytest

import kxlogics
from kxlogics.testing import Simulator


def test_close_ends_the_session_once_and_frees_the_library(kx_library, kx_config, kxsim):
    kx = kxlogics.Session(kxsim.port_settings, library=kx_library)
    kx.open()
    kx.login(1, 1)
    kx.logout()
    kx.close()
    assert not kx.initiated and kx_library.owner() is None
    assert kx.last_status == kxlogics.Status.OK  # exitKX answered
    kx.close()  # the second time does nothing
    # The library is free for the next session.
    with kxlogics.Session(kxsim.port_settings, library=kx_library) as again:
        assert again.initiated


def test_close_of_a_session_that_never_opened_frees_the_library(kx_library, kx_config):
    kx = kxlogics.Session("Type:RS232;Name:127.0.0.1:1;", library=kx_library)
    with pytest.raises(kxlogics.KxError):
        kx.open()  # nobody listens there
    kx.close()
    assert kx_library.owner() is None and kx.last_message


def test_repr_tells_what_the_objects_are(kx_library, kx_config, kxsim):
    kx = kxlogics.Session(kxsim.port_settings, library=kx_library)
    assert repr(kx) == (
        f"<kxlogics.Session {kxsim.port_settings!r} not initiated, 0 events queued, "
        f"library {kx_library.name!r}>"
    )
    with kx:
        kx.login(1, 1)
        kx.wait_for(kxlogics.StatusEvent)
        shown = repr(kx)
        assert shown.startswith(f"<kxlogics.Session {kxsim.port_settings!r} initiated, ")
        assert "events queued, last status 0 'Done', library " in shown, shown
        kx.logout()
    assert repr(kx_library) == f"<kxlogics.Library {kx_library.name!r}>"
    assert repr(kxsim) == (
        f"<kxlogics.testing.Simulator {kxsim.port_name} running, pid {kxsim.pid}, "
        f"trace {kxsim.trace_path!r}>"
    )
    sim = Simulator(start=False)
    assert repr(sim) == f"<kxlogics.testing.Simulator not started, trace {sim.trace_path!r}>"
    sim.start()
    sim.stop()
    assert repr(sim).startswith("<kxlogics.testing.Simulator ended (exit status 0), trace ")
    sim.cleanup()
