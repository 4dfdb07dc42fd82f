"""Loading libkxlogics.so.2 with ctypes: the prototypes and the five C callbacks.

One :class:`Library` exists per loaded library (per ``dlopen`` handle). It owns the
ctypes callback objects for the whole life of the process: the library's delivery
threads may still be on their way into a callback when ``exitKX`` returns, so the
functions they call must never be freed. Each callback builds an event and hands it to
the library's current receiver (the :class:`~kxlogics.Session` that registered last),
or drops it when there is none.
"""

import ctypes
import logging
import os
import threading
from typing import Callable, Dict, Optional, Union

from .events import (
    CashLevelEvent,
    CashSessionEvent,
    ErrorEvent,
    Event,
    LevelWarningEvent,
    StatusEvent,
)

_log = logging.getLogger("kxlogics")

#: The library's file name, found through the dynamic loader's search path.
LIBRARY_NAME = "libkxlogics.so.2"
#: Environment variable naming the library file to load instead.
LIBRARY_ENVIRONMENT = "KXLOGICS_LIBRARY"

#: Capacities of the caller's buffers (characters, terminator included).
MESSAGE_BUFFER_SIZE = 64
INFO_COMMANDS_SIZE = 32
INFO_MASTER_SIZE = 6
INFO_INFO_SIZE = 10

_char_p = ctypes.POINTER(ctypes.c_char)
_int_p = ctypes.POINTER(ctypes.c_int)
_short = ctypes.c_short
_int = ctypes.c_int

StatusCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_short, ctypes.c_short)
ErrorCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p)
CashLevelCallback = ctypes.CFUNCTYPE(None, ctypes.c_long, ctypes.c_short, ctypes.c_char_p)
LevelWarningCallback = ctypes.CFUNCTYPE(
    None,
    ctypes.c_short,
    ctypes.c_long,
    ctypes.c_short,
    ctypes.c_char_p,
    ctypes.c_char_p,
    ctypes.c_char_p,
    ctypes.c_char_p,
)
CashSessionCallback = ctypes.CFUNCTYPE(None, ctypes.c_short, ctypes.c_int, ctypes.c_char_p)

# name: argument types; every function returns short.
_PROTOTYPES = {
    "initKX": (_char_p, _char_p, _char_p),
    "changeSettingsKX": (_char_p, _short, _char_p),
    "registerEventsKX": (StatusCallback, ErrorCallback, CashLevelCallback, _char_p),
    "registerEvents2KX": (
        StatusCallback,
        ErrorCallback,
        CashLevelCallback,
        CashSessionCallback,
        _char_p,
    ),
    "registerEvents3KX": (
        StatusCallback,
        ErrorCallback,
        LevelWarningCallback,
        CashSessionCallback,
        _char_p,
    ),
    "registerEvents23KX": (
        StatusCallback,
        ErrorCallback,
        CashLevelCallback,
        LevelWarningCallback,
        CashSessionCallback,
        _char_p,
    ),
    "exitKX": (_char_p,),
    "loginKX": (_short, _short, _char_p),
    "loginStrKX": (_char_p, _char_p, _char_p),
    "logoutKX": (_char_p,),
    "isOpenKX": (_int_p, _char_p),
    "infoKX": (_int_p, _char_p, _char_p, _char_p, _char_p),
    "enablePayinKX": (_char_p,),
    "disablePayinKX": (_char_p,),
    "depositKX": (_char_p, _char_p),
    "dispenseKX": (_int, _char_p, _int_p, _char_p),
    "askPayoutKX": (_int, _char_p),
    "askPayout2KX": (_int, _int_p, _char_p),
    "payoutKX": (_int, _int, _char_p, _char_p),
    "payout2KX": (_int, _int, _char_p, _int_p, _char_p),
    "amountDueKX": (_int, _char_p, _int_p, _char_p),
    "changeKX": (_char_p,),
    "regretKX": (_short, _char_p),
    "resetKX": (_char_p,),
}


class LibraryError(OSError):
    """The library could not be loaded, or it lacks an interface function."""


def decode(raw: Optional[bytes]) -> str:
    """A C text as ``str`` (UTF-8, undecodable bytes replaced); null gives ``""``."""
    return raw.decode("utf-8", "replace") if raw else ""


class Library:
    """One loaded ``libkxlogics.so.2``.

    Attributes:
        name: the name or path it was loaded by.
        functions: the ctypes ``CDLL`` with the prototypes set.
        call_lock: serialises the interface calls of every session on this library
            (the library wants one call at a time).
    """

    def __init__(self, cdll: ctypes.CDLL, name: str):
        self.name = name
        self.functions = cdll
        self.call_lock = threading.Lock()
        for function, argtypes in _PROTOTYPES.items():
            try:
                entry = getattr(cdll, function)
            except AttributeError:
                raise LibraryError(f"{name} does not export {function}") from None
            entry.argtypes = argtypes
            entry.restype = ctypes.c_short
        self._receiver_lock = threading.Lock()
        self._receiver: Optional[Callable[[Event], None]] = None  # guarded by _receiver_lock
        self._owner: Optional[object] = None  # guarded by _receiver_lock
        self._local = threading.local()
        # Kept as long as the process lives: see the module's description.
        self.status_callback = StatusCallback(self._on_status)
        self.error_callback = ErrorCallback(self._on_error)
        self.cash_level_callback = CashLevelCallback(self._on_cash_level)
        self.level_warning_callback = LevelWarningCallback(self._on_level_warning)
        self.cash_session_callback = CashSessionCallback(self._on_cash_session)

    def __repr__(self) -> str:
        return f"<kxlogics.Library {self.name!r}>"

    # --- the receiver of the events --------------------------------------------------

    def claim(self, owner: object, receiver: Callable[[Event], None]) -> None:
        """Makes ``owner`` the one that receives the events of this library.

        Raises RuntimeError while another owner holds the library (an open session).
        """
        with self._receiver_lock:
            if self._owner is not None and self._owner is not owner:
                raise RuntimeError(
                    "another kxlogics.Session is using the library; close it first "
                    "(the library runs one session per process)"
                )
            self._owner = owner
            self._receiver = receiver

    def release(self, owner: object) -> None:
        """Stops delivering events to ``owner`` (if it is the current one)."""
        with self._receiver_lock:
            if self._owner is owner:
                self._owner = None
                self._receiver = None

    def owner(self) -> Optional[object]:
        with self._receiver_lock:
            return self._owner

    def in_callback(self) -> bool:
        """True on a delivery thread while it runs one of the callbacks."""
        return getattr(self._local, "depth", 0) > 0

    # --- the C callbacks ------------------------------------------------------------
    # They run on the driver's delivery threads. Nothing may escape from them: an
    # exception is logged here and the call returns to the library normally.

    def _deliver(self, build: Callable[[], Event]) -> None:
        self._local.depth = getattr(self._local, "depth", 0) + 1
        try:
            event = build()
            with self._receiver_lock:
                receiver = self._receiver
            if receiver is None:
                _log.debug("event without a session, dropped: %r", event)
                return
            receiver(event)
        except BaseException:  # noqa: B902 - must never reach the library's thread
            _log.exception("exception in a kxlogics event callback (ignored)")
        finally:
            self._local.depth -= 1

    def _on_status(self, amount: int, status: int, mode: int) -> None:
        self._deliver(lambda: StatusEvent(amount, status, mode))

    def _on_error(self, code: int, text: Optional[bytes], ext: Optional[bytes]) -> None:
        self._deliver(lambda: ErrorEvent(code, decode(text), decode(ext)))

    def _on_cash_level(self, denomination: int, count: int, ext: Optional[bytes]) -> None:
        self._deliver(lambda: CashLevelEvent(denomination, count, decode(ext)))

    def _on_level_warning(
        self,
        warning_type: int,
        denomination: int,
        count: int,
        type_text: Optional[bytes],
        denomination_text: Optional[bytes],
        warning_message: Optional[bytes],
        ext: Optional[bytes],
    ) -> None:
        self._deliver(
            lambda: LevelWarningEvent(
                warning_type,
                denomination,
                count,
                decode(type_text),
                decode(denomination_text),
                decode(warning_message),
                decode(ext),
            )
        )

    def _on_cash_session(self, info_type: int, amount: int, ext: Optional[bytes]) -> None:
        self._deliver(lambda: CashSessionEvent(info_type, amount, decode(ext)))


_libraries_lock = threading.Lock()
_libraries: Dict[int, Library] = {}  # by dlopen handle; guarded by _libraries_lock


def load_library(path: Union[str, "os.PathLike[str]", None] = None) -> Library:
    """Loads the interface library and returns its :class:`Library`.

    Which file: ``path`` when given; else the file named by the environment variable
    ``KXLOGICS_LIBRARY``; else ``libkxlogics.so.2`` found the way the dynamic loader
    finds it (``LD_LIBRARY_PATH``, the loader's cache, the system directories). The
    library finds its driver ``libwirello.so.1`` next to itself.

    Loading the same library again gives the same object.

    Raises:
        LibraryError: the file cannot be loaded or lacks an interface function.
    """
    if path is not None:
        name = os.fspath(path)
    else:
        name = os.environ.get(LIBRARY_ENVIRONMENT) or LIBRARY_NAME
    try:
        cdll = ctypes.CDLL(name)
    except OSError as error:
        hint = ""
        if path is None and name == LIBRARY_NAME:
            hint = (
                f" (install it, add its directory to LD_LIBRARY_PATH, or name the file "
                f"in {LIBRARY_ENVIRONMENT})"
            )
        raise LibraryError(f"cannot load {name}: {error}{hint}") from None
    with _libraries_lock:
        library = _libraries.get(cdll._handle)
        if library is None:
            library = Library(cdll, name)
            _libraries[cdll._handle] = library
        return library
