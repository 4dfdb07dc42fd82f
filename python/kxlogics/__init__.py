"""Python interface to the cash device library ``libkxlogics.so.2``.

Pure Python on ctypes. The main class is :class:`Session`::

    import kxlogics

    with kxlogics.Session("Type:RS232;Name:127.0.0.1:2101;") as kx:
        kx.login(1, 7)
        kx.enable_payin()
        paid = kx.wait_for(kxlogics.StatusEvent, lambda e: e.amount >= 1250, timeout=60)
        rest = kx.amount_due(1250, "sale-1")
        kx.logout()

:mod:`kxlogics.testing` runs the simulated device ``kxsim`` for tests.
"""

from ._library import (
    LIBRARY_ENVIRONMENT,
    LIBRARY_NAME,
    Library,
    LibraryError,
    load_library,
)
from ._status import KxError, Status
from .events import (
    CashLevelEvent,
    CashSessionEvent,
    DeviceMode,
    DeviceStatus,
    ErrorEvent,
    Event,
    LevelWarningEvent,
    SessionInfoType,
    StatusEvent,
    WarningType,
)
from .session import DeviceInfo, Duration, PayoutCheck, RegretType, Session

__version__ = "2.4.2.5"

__all__ = [
    "CashLevelEvent",
    "CashSessionEvent",
    "DeviceInfo",
    "DeviceMode",
    "DeviceStatus",
    "Duration",
    "ErrorEvent",
    "Event",
    "KxError",
    "LIBRARY_ENVIRONMENT",
    "LIBRARY_NAME",
    "LevelWarningEvent",
    "Library",
    "LibraryError",
    "PayoutCheck",
    "RegretType",
    "Session",
    "SessionInfoType",
    "Status",
    "StatusEvent",
    "WarningType",
    "load_library",
]
