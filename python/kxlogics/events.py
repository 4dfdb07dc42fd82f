"""The five events of the device, as the callbacks of the library report them.

Each event is a small frozen dataclass. ``received`` is the time (``time.time()``) at
which the callback arrived; it is left out of comparisons, so an event compares equal
to one built by hand with the same values.
"""

import time
from dataclasses import dataclass, field
from enum import IntEnum
from typing import Type, TypeVar, Union

_Enum = TypeVar("_Enum", bound=IntEnum)


class DeviceStatus(IntEnum):
    """The device's status digit."""

    READY = 0  #: ready, pay-in enabled
    BUSY = 1
    ERROR = 2
    READY_PAYIN_DISABLED = 3


class DeviceMode(IntEnum):
    """The device's mode digit: whether a cashier session is open."""

    CLOSED = 0
    OPEN = 1


class SessionInfoType(IntEnum):
    """Kinds of cash-session events (``SESSIONINFOTYPES``)."""

    BO_WITHDRAWAL = 0
    BO_REFILL = 1
    CR_WITHDRAWAL = 2
    CR_REFILL = 3
    KX_BUSY = 4


class WarningType(IntEnum):
    """Kinds of level warnings."""

    EMPTY = 1
    LOW = 2
    HIGH = 3


def _enum_or_int(enum_type: Type[_Enum], value: int) -> Union[_Enum, int]:
    try:
        return enum_type(value)
    except ValueError:
        return value


def _now() -> float:
    return time.time()


@dataclass(frozen=True)
class StatusEvent:
    """The device reported its status: the amount paid in so far (after a payout:
    the rest), its status and its mode."""

    amount: int
    status: Union[DeviceStatus, int]
    mode: Union[DeviceMode, int]
    received: float = field(default_factory=_now, compare=False, repr=False)

    def __post_init__(self) -> None:
        object.__setattr__(self, "status", _enum_or_int(DeviceStatus, self.status))
        object.__setattr__(self, "mode", _enum_or_int(DeviceMode, self.mode))

    @property
    def ready(self) -> bool:
        """True for status 0 or 3 (ready, pay-in enabled or disabled)."""
        return self.status in (DeviceStatus.READY, DeviceStatus.READY_PAYIN_DISABLED)


@dataclass(frozen=True)
class ErrorEvent:
    """The device reported an error: its code, the text of "Error Code N" from the
    language file, and the extra information (always "ErrorInfo Not set")."""

    code: int
    text: str
    ext_info: str
    received: float = field(default_factory=_now, compare=False, repr=False)


@dataclass(frozen=True)
class CashLevelEvent:
    """The level of one denomination: its value, the number of pieces (999 for a
    high level) and the device's record text."""

    denomination: int
    count: int
    ext_info: str
    received: float = field(default_factory=_now, compare=False, repr=False)


@dataclass(frozen=True)
class LevelWarningEvent:
    """The same record as a warning: type (1 empty, 2 low, 3 high), denomination,
    pieces, type text ("Empty", "Low", "High"), the denomination as the device wrote it
    ("10", "0,50"), the warning message ("10 Low (5 Left)") and the record text."""

    warning_type: Union[WarningType, int]
    denomination: int
    count: int
    type_text: str
    denomination_text: str
    warning_message: str
    ext_info: str
    received: float = field(default_factory=_now, compare=False, repr=False)

    def __post_init__(self) -> None:
        object.__setattr__(self, "warning_type", _enum_or_int(WarningType, self.warning_type))


@dataclass(frozen=True)
class CashSessionEvent:
    """Cash was withdrawn or refilled at the device (or it reports being busy)."""

    info_type: Union[SessionInfoType, int]
    amount: int
    ext_info: str
    received: float = field(default_factory=_now, compare=False, repr=False)

    def __post_init__(self) -> None:
        object.__setattr__(self, "info_type", _enum_or_int(SessionInfoType, self.info_type))


#: Any of the five events.
Event = Union[StatusEvent, ErrorEvent, CashLevelEvent, LevelWarningEvent, CashSessionEvent]
