"""The library's own log lines as records of the :mod:`logging` module.

``libkxlogics.so.2`` and its driver write their logs into files (``doc/logs.md``):
``kxapi_<Day>.log``, ``kxlogic_<Day>.log``, ``KX_<Day>.log`` and, with protocol
logging on, ``KXProt_<Day>.log``. A :class:`LogForwarder` follows the files of the
day from where they end when it starts and hands every new line to a child of the
logger ``kxlogics``:

==================  =====================  ====================================
file                logger                 what
==================  =====================  ====================================
``kxapi_*.log``     ``kxlogics.api``       the calls, their results, the events
``kxlogic_*.log``   ``kxlogics.logic``     the session logic, device messages
``KX_*.log``        ``kxlogics.driver``    the driver: frames, port, threads
``KXProt_*.log``    ``kxlogics.protocol``  every byte on the line
==================  =====================  ====================================

The level comes from the line's marker: ``!!`` and ``&&`` (errors) are ERROR, ``##``
(start-up, configuration, shut-down) INFO, every other line DEBUG. The message is
the line after its week and time (``=> loginKX(1, 7, message)``); the line's own
time is the record's ``kx_time``. The error file ``kxerror_<Mon>.log`` is left out:
it repeats the error lines of the others. Lines end at a line feed only (texts in the
logs hold the field separator 0x1C).

``Session(..., forward_logs=True)`` runs one while the session is open.
"""

import logging
import os
import re
import threading
import time
from typing import Dict, List, Optional, Tuple

#: File name prefix -> logger name.
LOG_FILES = (
    ("kxapi_", "kxlogics.api"),
    ("kxlogic_", "kxlogics.logic"),
    ("KX_", "kxlogics.driver"),
    ("KXProt_", "kxlogics.protocol"),
)

_DAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
_LINE = re.compile(r"^w\d\d (\d\d:\d\d:\d\d\.\d\d\d) (.*)$", re.DOTALL)
_LEVELS = {"!!": logging.ERROR, "&&": logging.ERROR, "##": logging.INFO}


def log_directory() -> str:
    """The directory the library writes its logs into: ``$KXLOGS``, else
    ``$LOGFILE``, else ``$HOME/temp``, else ``temp`` in the working directory."""
    for name in ("KXLOGS", "LOGFILE"):
        if os.environ.get(name):
            return os.environ[name]
    home = os.environ.get("HOME")
    return os.path.join(home, "temp") if home else "temp"


def parse_line(line: str) -> Tuple[int, str, str]:
    """(level, message, time of the line) of one log line."""
    found = _LINE.match(line)
    if not found:
        return logging.DEBUG, line, ""
    text = found.group(2)
    return _LEVELS.get(text[:2], logging.DEBUG), text, found.group(1)


class LogForwarder:
    """Follows the library's log files and logs each new line (see the module).

    Args:
        directory: the log directory; default: :func:`log_directory` now.
        interval: seconds between two looks at the files.
    """

    def __init__(self, directory: Optional[str] = None, interval: float = 0.1):
        self.directory = os.path.abspath(directory if directory is not None else log_directory())
        self.interval = interval
        self._day = ""
        self._offsets: Dict[str, int] = {}
        self._partial: Dict[str, bytes] = {}
        self._stop = threading.Event()
        self._lock = threading.Lock()  # one reader of the files at a time
        self._thread: Optional[threading.Thread] = None

    def __repr__(self) -> str:
        state = "running" if self._thread is not None and self._thread.is_alive() else "stopped"
        return f"<kxlogics.LogForwarder {self.directory!r} {state}>"

    def _files(self) -> List[Tuple[str, str]]:
        return [(os.path.join(self.directory, f"{prefix}{self._day}.log"), logger) for prefix, logger in LOG_FILES]

    def start(self) -> None:
        """Starts following from the files' present ends. Idempotent."""
        with self._lock:
            if self._thread is not None:
                return
            self._day = _DAYS[time.localtime().tm_wday]
            for path, _ in self._files():
                try:
                    self._offsets[path] = os.path.getsize(path)
                except OSError:
                    self._offsets[path] = 0
            self._stop.clear()
            self._thread = threading.Thread(target=self._run, name="kxlogics-log", daemon=True)
            self._thread.start()

    def stop(self) -> None:
        """Logs the lines written so far and stops. Idempotent."""
        thread = self._thread
        if thread is None:
            return
        self._stop.set()
        thread.join()
        self._thread = None
        self.poll()

    def _run(self) -> None:
        while not self._stop.wait(self.interval):
            self.poll()

    def poll(self) -> None:
        """Logs the complete lines written since the last look."""
        with self._lock:
            day = _DAYS[time.localtime().tm_wday]
            if day != self._day:
                # After midnight: the rest of yesterday's files, then today's from the start.
                self._read_all()
                self._day = day
                self._offsets.clear()
                self._partial.clear()
            self._read_all()

    def _read_all(self) -> None:
        for path, logger_name in self._files():
            try:
                self._read(path, logging.getLogger(logger_name))
            except Exception:  # noqa: BLE001 - following the logs never fails the session
                logging.getLogger("kxlogics").debug("reading %s failed", path, exc_info=True)

    def _read(self, path: str, logger: logging.Logger) -> None:
        offset = self._offsets.get(path, 0)
        try:
            with open(path, "rb") as log:
                size = os.fstat(log.fileno()).st_size
                if size < offset:  # emptied for a new week
                    offset = 0
                    self._partial.pop(path, None)
                log.seek(offset)
                data = log.read()
        except FileNotFoundError:
            return
        self._offsets[path] = offset + len(data)
        *lines, rest = (self._partial.pop(path, b"") + data).split(b"\n")
        if rest:
            self._partial[path] = rest
        for raw in lines:
            if not raw:
                continue
            level, message, line_time = parse_line(raw.decode("utf-8", "replace"))
            if logger.isEnabledFor(level):
                logger.log(level, "%s", message, extra={"kx_time": line_time, "kx_file": os.path.basename(path)})
