"""The session: every interface function of libkxlogics.so.2 as a Python method."""

import atexit
import collections
import ctypes
import logging
import operator
import os
import threading
import time
import weakref
from dataclasses import dataclass
from enum import IntEnum
from types import TracebackType
from typing import (
    Any,
    Callable,
    Deque,
    Iterator,
    NamedTuple,
    Optional,
    Tuple,
    Type,
    TypeVar,
    Union,
    overload,
)

from . import _library
from ._library import Library, decode, load_library
from ._status import KxError, Status, to_status
from .events import (
    CashLevelEvent,
    CashSessionEvent,
    ErrorEvent,
    Event,
    LevelWarningEvent,
    StatusEvent,
)
from .library_log import LogForwarder

_log = logging.getLogger("kxlogics")

_SHORT_RANGE = (-(2**15), 2**15 - 1)
_INT_RANGE = (-(2**31), 2**31 - 1)


class Duration(IntEnum):
    """How long the settings of :meth:`Session.change_settings` hold."""

    PERMANENT = 0
    UNTIL_NEXT_PAYOUT = 1  #: until the next payout or dispense that reaches the device


class RegretType(IntEnum):
    """What :meth:`Session.regret` gives back."""

    LAST_NOTE = 0
    ALL = 1


@dataclass(frozen=True)
class DeviceInfo:
    """What :meth:`Session.info` reports, as learnt at the last verification."""

    level: int  #: 1 when the device was verified, else 0
    commands: str  #: the commands it supports, e.g. "CDEFGH"
    master: str  #: its master version, e.g. "01.07"
    info: str  #: its product text


class PayoutCheck(NamedTuple):
    """The answer of :meth:`Session.ask_payout2`."""

    status: Status  #: OK or NOT_POSSIBLE
    rest: int  #: the part of the amount the device cannot pay (0: it can pay all)

    @property
    def possible(self) -> bool:
        return self.status == Status.OK


EventHandler = Callable[[Event], None]
#: One of the event classes, as :meth:`Session.wait_for` returns it.
EventT = TypeVar("EventT", StatusEvent, ErrorEvent, CashLevelEvent, LevelWarningEvent, CashSessionEvent)
_REGISTRATIONS = ("events", "events2", "events3", "events23")

_open_sessions: "weakref.WeakSet[Session]" = weakref.WeakSet()


@atexit.register
def _close_open_sessions() -> None:
    # Stop the driver before the interpreter goes away, so no delivery thread calls
    # into a finalising interpreter.
    for session in list(_open_sessions):
        try:
            session.exit()
        except Exception:  # noqa: BLE001 - at exit, report and go on
            _log.exception("exitKX at interpreter exit failed")


def _short(name: str, value: int) -> int:
    return _ranged(name, value, _SHORT_RANGE)


def _int(name: str, value: int) -> int:
    return _ranged(name, value, _INT_RANGE)


def _ranged(name: str, value: int, limits: Tuple[int, int]) -> int:
    number = operator.index(value)
    if not limits[0] <= number <= limits[1]:
        raise ValueError(f"{name}={number} does not fit the C parameter ({limits[0]}..{limits[1]})")
    return number


def _text(name: str, value: Union[str, bytes, None]) -> "Optional[ctypes.Array[ctypes.c_char]]":
    """A writable NUL-terminated copy of a text argument (None stays a null pointer)."""
    if value is None:
        return None
    if isinstance(value, str):
        raw = value.encode("utf-8")
    elif isinstance(value, (bytes, bytearray)):
        raw = bytes(value)
    else:
        raise TypeError(f"{name} must be str or bytes, not {type(value).__name__}")
    if b"\0" in raw:
        raise ValueError(f"{name} must not contain a NUL character")
    return ctypes.create_string_buffer(raw)


class Session:
    """A session with the cash device through ``libkxlogics.so.2``.

    Used as a context manager it registers the callbacks and calls ``initKX`` on
    entry, and ``exitKX`` on exit::

        with kxlogics.Session("Type:RS232;Name:127.0.0.1:2101;") as kx:
            kx.login(1, 7)
            kx.enable_payin()
            ...
            kx.logout()

    Every method calls one interface function. A code other than 0 raises
    :class:`KxError`, except the codes that are an expected answer and are returned:

    * :meth:`init` returns ``Status.WARNING`` (3, "Already initiated").
    * :meth:`ask_payout` and :meth:`ask_payout2` return ``Status.NOT_POSSIBLE`` (8).

    Events arrive on the library's delivery threads. With ``on_event`` each one is
    handed to that callable there (it must return quickly); otherwise they are queued
    and read with :meth:`events`, :meth:`next_event` and :meth:`wait_for`.

    The library runs one session per process: a second Session on the same library
    can only start once the first has ended. The methods may be called from several
    threads (they are serialised), but not from inside an event handler, except
    :meth:`exit`.

    Args:
        port_settings: the port, ``"Type:RS232;Name:/dev/ttyUSB0;"`` or
            ``"Type:RS232;Name:HOST:PORT;"``.
        init_settings: temporary settings for ``initKX`` (e.g. ``"PayOutOkCheck:1"``).
        library: a :class:`Library`, or the path of the library file; default: see
            :func:`load_library`.
        on_event: a callable that receives every event, instead of the queue.
        registration: which registration function the context manager uses:
            ``"events23"`` (all five callbacks, the default), ``"events"``,
            ``"events2"`` or ``"events3"``.
        max_events: the queue keeps at most this many events; beyond, the oldest are
            dropped (and counted in :attr:`dropped_events`).
        forward_logs: while the session is open, hand the library's own log lines
            to the logger ``kxlogics`` (:mod:`kxlogics.library_log`).

    How long a call can take: the library has no way to cancel a call, so the
    methods have no time-out of their own (one in Python would leave the call running
    in the library, with the money's state unknown). Each returns within a bound the
    library keeps whatever the device does; the methods' descriptions give it, and
    ``doc/python.md`` has them in one table. The cash operations first wait up to
    15 s for a busy device (10 s before a regret), then up to about 40 s in the driver
    and 5 s for the device to start; with ``PayOutOkCheck`` (``ChangeOkCheck``,
    ``RegretOkCheck``) up to ``StatusOkTimeout`` (10 s) more for the end; a payout or
    dispense that asks the device first (``AskPayOutAmountLimit``) adds one request
    (about 45 s). A call made while another thread's call runs waits for that one
    first.
    """

    def __init__(
        self,
        port_settings: str,
        init_settings: Optional[str] = None,
        *,
        library: Union[Library, str, "os.PathLike[str]", None] = None,
        on_event: Optional[EventHandler] = None,
        registration: str = "events23",
        max_events: int = 10000,
        forward_logs: bool = False,
    ):
        if registration not in _REGISTRATIONS:
            raise ValueError(f"registration must be one of {', '.join(_REGISTRATIONS)}")
        if max_events < 1:
            raise ValueError("max_events must be at least 1")
        self.port_settings = port_settings
        self.init_settings = init_settings
        self.library = library if isinstance(library, Library) else load_library(library)
        self.registration = registration
        self._handler = on_event
        self._events: Deque[Event] = collections.deque()  # guarded by _events_ready
        self._events_ready = threading.Condition()
        self._max_events = max_events
        self.dropped_events = 0  #: events the full queue dropped; guarded by _events_ready
        self._initiated = False
        self._log_forwarder: Optional[LogForwarder] = LogForwarder() if forward_logs else None
        #: The status and text of the last call.
        self.last_status: Union[Status, int, None] = None
        self.last_message = ""

    # --- context manager ------------------------------------------------------------

    def __repr__(self) -> str:
        with self._events_ready:
            queued = len(self._events)
        state = "initiated" if self._initiated else "not initiated"
        status = "" if self.last_status is None else f", last status {int(self.last_status)} {self.last_message!r}"
        return (
            f"<kxlogics.Session {self.port_settings!r} {state}, {queued} events queued{status}, "
            f"library {self.library.name!r}>"
        )

    def __enter__(self) -> "Session":
        self.open()
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None:
        if not self._initiated:
            self.library.release(self)
            self._stop_log_forwarder()
            return
        if exc_type is None:
            self.exit()
            return
        try:
            self.exit()
        except Exception:  # noqa: BLE001 - keep the exception that ended the block
            _log.exception("exitKX after an exception in the session failed")

    def open(self) -> Status:
        """Registers the callbacks (with the chosen registration) and calls
        :meth:`init`. Returns what :meth:`init` returns."""
        if self._log_forwarder is not None:
            self._log_forwarder.start()
        try:
            getattr(self, "register_" + self.registration)()
            return self.init()
        except BaseException:
            self.library.release(self)
            self._stop_log_forwarder()
            raise

    def close(self) -> None:
        """Ends the session, as leaving the ``with`` block does: :meth:`exit` when it
        is initiated, and lets the library go. Does nothing the second time. (It does
        not log out: call :meth:`logout` first.)"""
        try:
            if self._initiated:
                self.exit()
        finally:
            if not self._initiated:
                self.library.release(self)
                self._stop_log_forwarder()

    def _stop_log_forwarder(self) -> None:
        if self._log_forwarder is not None:
            self._log_forwarder.stop()

    @property
    def initiated(self) -> bool:
        """True between a successful :meth:`init` and :meth:`exit` of this session."""
        return self._initiated

    # --- calling ----------------------------------------------------------------------

    def _call(
        self,
        function: str,
        *args: Any,
        expected: Tuple[Status, ...] = (),
        rest: Optional[ctypes.c_int] = None,
    ) -> Status:
        in_callback = self.library.in_callback()
        if in_callback and function != "exitKX":
            raise RuntimeError(
                f"{function} called from an event handler: the library's own thread may "
                "be waiting for this very event; hand the work to your own thread"
            )
        message = ctypes.create_string_buffer(_library.MESSAGE_BUFFER_SIZE)
        entry = getattr(self.library.functions, function)
        if in_callback:
            # exitKX from a callback: allowed while another thread is inside a call.
            code = entry(*args, message)
        else:
            with self.library.call_lock:
                code = entry(*args, message)
        text = decode(message.value)
        self.last_status = to_status(code)
        self.last_message = text
        if code == Status.OK or code in expected:
            return Status(code)
        raise KxError(function, code, text, None if rest is None else rest.value)

    # --- session and settings ---------------------------------------------------------

    def init(self) -> Status:
        """``initKX``: loads the driver and opens the port.

        Returns ``Status.OK``, or ``Status.WARNING`` when the library was already
        initiated (nothing changed; if another part of the process initiated it, this
        session will not call ``exitKX`` for it). Register the callbacks first
        (:meth:`open` does both). Within about 5 s (the TCP connection attempt; a
        serial line opens at once).
        """
        status = self._call(
            "initKX",
            _text("port_settings", self.port_settings),
            _text("init_settings", self.init_settings),
            expected=(Status.WARNING,),
        )
        if status == Status.OK:
            self._initiated = True
            _open_sessions.add(self)
        else:
            _log.warning("initKX: %s", self.last_message)
        return status

    def exit(self) -> None:
        """``exitKX``: stops the driver, closes the port, forgets the callbacks.

        May be called from an event handler (for instance on a fatal device error).
        Within about 4.5 s whatever the device sends and the handlers do.
        """
        self._call("exitKX")
        self._initiated = False
        _open_sessions.discard(self)
        self.library.release(self)
        self._stop_log_forwarder()

    def change_settings(self, settings: str, duration: Duration = Duration.PERMANENT) -> None:
        """``changeSettingsKX``: applies a settings string such as
        ``"StatusOkTimeout:20;PayOutOkCheck:1"``, permanently or until the next payout.
        Works before :meth:`init` too."""
        self._call(
            "changeSettingsKX", _text("settings", settings), _short("duration", duration)
        )

    def _register(self, function: str, *callbacks: Any) -> None:
        self.library.claim(self, self._receive)
        try:
            self._call(function, *callbacks)
        except BaseException:
            if not self._initiated:
                self.library.release(self)
            raise

    def register_events(self) -> None:
        """``registerEventsKX``: status, error and cash-level events."""
        lib = self.library
        self._register(
            "registerEventsKX", lib.status_callback, lib.error_callback, lib.cash_level_callback
        )

    def register_events2(self) -> None:
        """``registerEvents2KX``: status, error, cash-level and cash-session events."""
        lib = self.library
        self._register(
            "registerEvents2KX",
            lib.status_callback,
            lib.error_callback,
            lib.cash_level_callback,
            lib.cash_session_callback,
        )

    def register_events3(self) -> None:
        """``registerEvents3KX``: status, error, level-warning and cash-session events."""
        lib = self.library
        self._register(
            "registerEvents3KX",
            lib.status_callback,
            lib.error_callback,
            lib.level_warning_callback,
            lib.cash_session_callback,
        )

    def register_events23(self) -> None:
        """``registerEvents23KX``: all five events."""
        lib = self.library
        self._register(
            "registerEvents23KX",
            lib.status_callback,
            lib.error_callback,
            lib.cash_level_callback,
            lib.level_warning_callback,
            lib.cash_session_callback,
        )

    def login(self, register: int, cashier: int) -> None:
        """``loginKX``: opens a cashier session (numbers reduced to their last two
        digits) and verifies the device. Two requests (the challenge and the login),
        each up to about 40 s in the driver and 5 s for the device's answer: about
        90 s at worst, about 30 s against a slow device."""
        self._call("loginKX", _short("register", register), _short("cashier", cashier))

    def login_str(self, register: str, cashier: str) -> None:
        """``loginStrKX``: :meth:`login` with the numbers as decimal texts."""
        self._call("loginStrKX", _text("register", register), _text("cashier", cashier))

    def logout(self) -> None:
        """``logoutKX``: closes the cashier session. Up to ``StatusOkTimeout`` (10 s)
        for a busy device, then about 40 s in the driver and 5 s for the closed mode."""
        self._call("logoutKX")

    def is_open(self) -> bool:
        """``isOpenKX``: True while the device reports an open cashier session. At
        once (no exchange with the device)."""
        is_open = ctypes.c_int(0)
        self._call("isOpenKX", ctypes.byref(is_open))
        return bool(is_open.value)

    def info(self) -> DeviceInfo:
        """``infoKX``: the device's level, commands, master version and product text
        (needs an open cashier session). At once (what the last verification learnt)."""
        level = ctypes.c_int(0)
        commands = ctypes.create_string_buffer(_library.INFO_COMMANDS_SIZE)
        master = ctypes.create_string_buffer(_library.INFO_MASTER_SIZE)
        info = ctypes.create_string_buffer(_library.INFO_INFO_SIZE)
        self._call("infoKX", ctypes.byref(level), commands, master, info)
        return DeviceInfo(level.value, decode(commands.value), decode(master.value), decode(info.value))

    # --- cash operations --------------------------------------------------------------

    def enable_payin(self) -> None:
        """``enablePayinKX``: the device takes cash in."""
        self._call("enablePayinKX")

    def disable_payin(self) -> None:
        """``disablePayinKX``: the device stops taking cash in."""
        self._call("disablePayinKX")

    def deposit(self, transaction_id: str = "") -> None:
        """``depositKX``: keeps what was paid in."""
        self._call("depositKX", _text("transaction_id", transaction_id))

    def dispense(self, amount: int, transaction_id: str = "") -> int:
        """``dispenseKX``: pays ``amount`` out with pay-in disabled. Returns the rest
        (0). A payout the device cannot make raises KxError with code NOT_POSSIBLE and
        ``.rest``."""
        rest = ctypes.c_int(0)
        self._call(
            "dispenseKX",
            _int("amount", amount),
            _text("transaction_id", transaction_id),
            ctypes.byref(rest),
            rest=rest,
        )
        return rest.value

    def ask_payout(self, amount: int) -> Status:
        """``askPayoutKX``: can the device pay ``amount``? Returns ``Status.OK`` or
        ``Status.NOT_POSSIBLE``; other codes raise."""
        return self._call(
            "askPayoutKX", _int("amount", amount), expected=(Status.NOT_POSSIBLE,)
        )

    def ask_payout2(self, amount: int) -> PayoutCheck:
        """``askPayout2KX``: as :meth:`ask_payout`, with the rest the device cannot
        pay."""
        rest = ctypes.c_int(0)
        status = self._call(
            "askPayout2KX",
            _int("amount", amount),
            ctypes.byref(rest),
            expected=(Status.NOT_POSSIBLE,),
            rest=rest,
        )
        return PayoutCheck(status, rest.value)

    def payout(self, amount: int, deposit: int, transaction_id: str = "") -> None:
        """``payoutKX``: with pay-in enabled, pays ``amount`` out as change and keeps
        ``deposit`` of what was paid in."""
        self._call(
            "payoutKX",
            _int("amount", amount),
            _int("deposit", deposit),
            _text("transaction_id", transaction_id),
        )

    def payout2(self, amount: int, deposit: int, transaction_id: str = "") -> int:
        """``payout2KX``: :meth:`payout` returning the rest (0 when all was paid)."""
        rest = ctypes.c_int(0)
        self._call(
            "payout2KX",
            _int("amount", amount),
            _int("deposit", deposit),
            _text("transaction_id", transaction_id),
            ctypes.byref(rest),
            rest=rest,
        )
        return rest.value

    def amount_due(self, amount_due: int, transaction_id: str = "") -> int:
        """``amountDueKX``: with pay-in enabled, keeps ``amount_due`` and pays out what
        was paid in beyond it. Returns the rest (0 when all change was paid)."""
        rest = ctypes.c_int(0)
        self._call(
            "amountDueKX",
            _int("amount_due", amount_due),
            _text("transaction_id", transaction_id),
            ctypes.byref(rest),
            rest=rest,
        )
        return rest.value

    def change(self) -> None:
        """``changeKX``: pays back everything paid in."""
        self._call("changeKX")

    def regret(self, regret_type: RegretType) -> None:
        """``regretKX``: gives back the last note (``RegretType.LAST_NOTE``) or all
        cash inserted (``RegretType.ALL``)."""
        self._call("regretKX", _short("regret_type", regret_type))

    def reset(self) -> None:
        """``resetKX``: resets the device's transaction and clears a device error."""
        self._call("resetKX")

    # --- events -----------------------------------------------------------------------

    def set_handler(self, handler: Optional[EventHandler]) -> None:
        """Hands the events to ``handler`` from now on (None: back to the queue).

        The handler runs on a delivery thread of the library: it must return quickly,
        may not call the session's methods except :meth:`exit`, and an exception it
        raises is logged (logger ``kxlogics``) and goes no further."""
        self._handler = handler

    def _receive(self, event: Event) -> None:
        handler = self._handler
        if handler is not None:
            handler(event)
            return
        with self._events_ready:
            if len(self._events) >= self._max_events:
                self._events.popleft()
                self.dropped_events += 1
                if self.dropped_events == 1:
                    _log.warning("event queue full (%d): dropping the oldest", self._max_events)
            self._events.append(event)
            self._events_ready.notify_all()

    def next_event(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The oldest queued event, waiting up to ``timeout`` seconds (None: for
        ever) for one; None when none came."""
        with self._events_ready:
            if not self._events_ready.wait_for(lambda: bool(self._events), timeout):
                return None
            return self._events.popleft()

    def events(self, timeout: float = 0.0) -> Iterator[Event]:
        """Yields the queued events in the order they arrived; after the last one it
        waits up to ``timeout`` seconds for another and ends when none comes.
        ``list(kx.events())`` takes what is queued now."""
        while True:
            event = self.next_event(timeout)
            if event is None:
                return
            yield event

    @overload
    def wait_for(
        self,
        kind: Type[EventT],
        predicate: Optional[Callable[[EventT], bool]] = None,
        timeout: float = 5.0,
    ) -> EventT: ...

    @overload
    def wait_for(
        self,
        kind: Optional[Tuple[type, ...]] = None,
        predicate: Optional[Callable[[Event], bool]] = None,
        timeout: float = 5.0,
    ) -> Event: ...

    def wait_for(
        self,
        kind: Union[type, Tuple[type, ...], None] = None,
        predicate: Optional[Callable[[Any], bool]] = None,
        timeout: float = 5.0,
    ) -> Event:
        """Waits up to ``timeout`` seconds for a queued event of ``kind`` (a class or
        a tuple of classes) for which ``predicate`` is true, takes it out of the queue
        and returns it. Earlier events that do not match stay queued in their order.

        For one class the result has that type (``kx.wait_for(StatusEvent).amount``
        type-checks); for a tuple of classes or none it is an :data:`Event`.

        Raises:
            TimeoutError: no such event came in time.
        """

        def matches(event: Event) -> bool:
            return (kind is None or isinstance(event, kind)) and (
                predicate is None or predicate(event)
            )

        deadline = time.monotonic() + timeout
        with self._events_ready:
            while True:
                for event in self._events:
                    if matches(event):
                        self._events.remove(event)
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(
                        f"no matching event within {timeout} s; queued: {list(self._events)!r}"
                    )
                self._events_ready.wait(left)
