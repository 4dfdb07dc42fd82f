"""Status codes of the interface and the exception that carries them."""

from enum import IntEnum
from typing import Optional, Union


class Status(IntEnum):
    """The status codes every interface function returns (``KX_STATUS_*``)."""

    OK = 0
    BUSY = 1
    ERROR = 2
    WARNING = 3
    INPUT_PARAM_ERROR = 4
    CLOSED = 5
    TIMEOUT = 6
    SENDFAILED = 7
    NOT_POSSIBLE = 8
    PORT_ERROR = 9
    DEPOSIT_TOO_BIG = 10
    PAYOUT_LIMIT = 11
    NOT_SUPPORTED = 12

    @property
    def c_name(self) -> str:
        """The name of the constant in ``kxlogics.h``, e.g. ``KX_STATUS_OK``."""
        return "KX_STATUS_" + self.name


def to_status(code: int) -> Union[Status, int]:
    """``code`` as a :class:`Status`, or the plain number when it is not one."""
    try:
        return Status(code)
    except ValueError:
        return code


class KxError(Exception):
    """An interface function returned a code that is a failure.

    Attributes:
        code: the status code, a :class:`Status` (a plain ``int`` only for a number
            outside the table, which the library does not return).
        message: the library's result text (translated through ``kxlang.ini``).
        function: the C function that returned it, e.g. ``"payoutKX"``.
        rest: for the functions with an ``amountRest`` output, its value after the
            call (the part of the amount the device could not pay); else ``None``.
    """

    def __init__(self, function: str, code: int, message: str, rest: Optional[int] = None):
        self.function = function
        self.code = to_status(code)
        self.message = message
        self.rest = rest
        name = self.code.c_name if isinstance(self.code, Status) else "unknown code"
        text = f"{function} returned {int(code)} ({name}): {message}"
        if rest is not None:
            text += f" (rest {rest})"
        super().__init__(text)
