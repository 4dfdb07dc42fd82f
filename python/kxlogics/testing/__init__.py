"""Test support: the simulated cash device ``kxsim`` as a Python object.

::

    from kxlogics.testing import Simulator

    with Simulator() as sim:                       # kxsim on a free loopback port
        with kxlogics.Session(sim.port_settings) as kx:
            kx.login(1, 1)
            kx.enable_payin()
            sim.insert(2000)                       # the customer pays 20.00
            ...
        assert sim.frames("<-", prefix="H")        # the host enabled pay-in

The pytest plugin :mod:`kxlogics.testing.pytest_plugin` offers the fixtures
``kxsim`` and ``kx_session``.
"""

import atexit
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import weakref
from dataclasses import dataclass
from typing import Callable, List, Optional, Sequence, Union

__all__ = [
    "Frame",
    "KXSIM_ENVIRONMENT",
    "Simulator",
    "SimulatorError",
    "TraceLine",
    "find_kxsim",
    "printable",
]

#: Environment variable naming the kxsim program to run.
KXSIM_ENVIRONMENT = "KXSIM"

_running: "weakref.WeakSet[Simulator]" = weakref.WeakSet()


@atexit.register
def _stop_all() -> None:
    for simulator in list(_running):
        simulator.stop()


class SimulatorError(RuntimeError):
    """kxsim could not be started, did not report, or did not do what was asked."""


@dataclass(frozen=True)
class TraceLine:
    """One line of kxsim's trace: ``HH:MM:SS.mmm MARK TEXT``."""

    time: str  #: local time of day, "HH:MM:SS.mmm"
    mark: str  #: "<-", "->", "==", "!!", "##" or ">>"
    text: str

    def __str__(self) -> str:
        return f"{self.time} {self.mark} {self.text}"


@dataclass(frozen=True)
class Frame:
    """A frame on the line as kxsim saw it."""

    direction: str  #: "<-" from the host (the driver), "->" to it
    text: str  #: the frame's text as the trace shows it (printable form)
    lrc: str  #: its check byte in hex
    ok: bool  #: False for a host frame with a wrong check byte, or one sent bad

    @property
    def command(self) -> str:
        """The first character: the request letter (host) or message type (device)."""
        return self.text[:1]


_TRACE_LINE = re.compile(r"^(\d\d:\d\d:\d\d\.\d\d\d) (\S+) ?(.*)$")
_FRAME = re.compile(r'^frame "((?:[^"\\]|\\.)*)" lrc ([0-9A-Fa-f]{2})(.*)$')


def printable(text: str) -> str:
    """``text`` as kxsim shows it in its trace: ``\\`` and ``"`` escaped, bytes
    outside printable ASCII as ``\\xNN``."""
    shown = []
    for byte in text.encode("latin-1", "replace"):
        char = chr(byte)
        if char in '\\"':
            shown.append("\\" + char)
        elif 0x20 <= byte < 0x7F:
            shown.append(char)
        else:
            shown.append(f"\\x{byte:02X}")
    return "".join(shown)


def find_kxsim(path: Union[str, "os.PathLike[str]", None] = None) -> str:
    """The kxsim program to run: ``path``; else ``$KXSIM``; else ``kxsim`` in
    ``$KX_BIN_DIR``; else ``kxsim`` on the PATH.

    Raises:
        SimulatorError: none is found.
    """
    candidates = []
    if path is not None:
        candidates.append(os.fspath(path))
    elif os.environ.get(KXSIM_ENVIRONMENT):
        candidates.append(os.environ[KXSIM_ENVIRONMENT])
    else:
        if os.environ.get("KX_BIN_DIR"):
            candidates.append(os.path.join(os.environ["KX_BIN_DIR"], "kxsim"))
        found = shutil.which("kxsim")
        if found:
            candidates.append(found)
    for candidate in candidates:
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)  # kxsim runs in a directory of its own
    raise SimulatorError(
        "kxsim not found (tried: %s); name it in $%s"
        % (", ".join(candidates) or "the PATH", KXSIM_ENVIRONMENT)
    )


# kxsim's options whose value is a file, and those that take no value: every other
# option takes one.
_PATH_OPTIONS = ("--script", "--trace", "--link")
_FLAG_OPTIONS = ("--pty", "--exit-on-eof", "--verbose", "--help", "-h")


def _absolute_paths(args: Sequence[str]) -> List[str]:
    """``args`` with the files of ``--script``, ``--trace`` and ``--link`` made
    absolute against the caller's working directory (kxsim runs in another)."""
    resolved: List[str] = []
    position = 0
    while position < len(args):
        arg = args[position]
        resolved.append(arg)
        position += 1
        if arg in _FLAG_OPTIONS or not arg.startswith("-") or position >= len(args):
            continue
        value = args[position]
        resolved.append(os.path.abspath(value) if arg in _PATH_OPTIONS and value else value)
        position += 1
    return resolved


def _number(name: str, value: int, low: int = 0, high: int = 99999999) -> str:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int")
    if not low <= value <= high:
        raise ValueError(f"{name}={value} is outside {low}..{high}")
    return str(value)


def _word(name: str, value: str) -> str:
    if not value or any(c.isspace() for c in value):
        raise ValueError(f"{name} must be one word without blanks: {value!r}")
    return value


def _on_off(on: bool) -> str:
    return "on" if on else "off"


class Simulator:
    """Runs ``kxsim`` as a child process: on a free loopback port (default) or on a
    pseudo-terminal (``pty=True``).

    It gets its own working directory (``directory``, a new temporary one unless
    given; made when missing) holding its trace ``kxsim.trace``. Relative paths, in
    ``directory`` and in the files of ``--script``, ``--trace`` and ``--link``, are
    taken from the caller's working directory, as for any other program. Control lines go to its standard input;
    each command method returns once kxsim has read the line (its trace shows it).
    The process ends with :meth:`stop`, at the end of a ``with`` block, at interpreter
    exit, and by itself when this process dies (``--exit-on-eof``).

    Args:
        args: further kxsim options, e.g. ``["--content", "2000:10:3"]``.
        pty: serve a pseudo-terminal instead of TCP.
        kxsim: the program; default: :func:`find_kxsim`.
        directory: where the trace goes; default: a new temporary directory, removed
            at :meth:`stop`.
        start: start at once (default); else call :meth:`start`.
        timeout: seconds to wait for kxsim to report where it serves.
    """

    def __init__(
        self,
        args: Sequence[str] = (),
        *,
        pty: bool = False,
        kxsim: Union[str, "os.PathLike[str]", None] = None,
        directory: Union[str, "os.PathLike[str]", None] = None,
        start: bool = True,
        timeout: float = 10.0,
    ):
        self.program = find_kxsim(kxsim)
        if isinstance(args, (str, bytes)):
            raise TypeError("args must be a sequence of options, not one text")
        self.args = _absolute_paths(list(args))
        self.pty = pty
        self._own_directory = directory is None
        if directory is None:
            self.directory = tempfile.mkdtemp(prefix="kxsim.")
        else:
            self.directory = os.path.abspath(os.fspath(directory))
            os.makedirs(self.directory, exist_ok=True)
        self.trace_path = os.path.join(self.directory, "kxsim.trace")
        for position, arg in enumerate(self.args[:-1]):
            if arg == "--trace":  # the trace the caller chose is the one read
                self.trace_path = self.args[position + 1]
        self.host: Optional[str] = None
        self.port: Optional[int] = None
        self.pty_path: Optional[str] = None
        self._process: Optional["subprocess.Popen[bytes]"] = None
        self._output: List[str] = []  # guarded by _output_lock
        self._output_lock = threading.Condition()
        self._reader: Optional[threading.Thread] = None
        self._input_lock = threading.Lock()
        self._trace_offset = 0  # guarded by _trace_lock
        self._trace_partial = b""
        self._trace: List[TraceLine] = []
        self._trace_lock = threading.Lock()
        if start:
            self.start(timeout)

    # --- process --------------------------------------------------------------------

    def start(self, timeout: float = 10.0) -> None:
        """Starts kxsim and waits for its ``listening on`` or ``pty`` line."""
        if self._process is not None:
            raise SimulatorError("kxsim is already started")
        command = [self.program]
        if self.pty:
            command.append("--pty")
        elif "--listen" not in self.args:
            command += ["--listen", "127.0.0.1:0"]
        if "--trace" not in self.args:
            command += ["--trace", self.trace_path]
        command += ["--exit-on-eof"] + self.args
        self._process = subprocess.Popen(
            command,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            cwd=self.directory,
            start_new_session=True,
        )
        _running.add(self)
        self._reader = threading.Thread(target=self._read_output, name="kxsim-output", daemon=True)
        self._reader.start()
        served = re.compile(r"^(?:listening on (\S+):(\d+)|pty (\S+))")
        deadline = time.monotonic() + timeout
        with self._output_lock:
            while True:
                for line in self._output:
                    found = served.match(line)
                    if found:
                        if found.group(3):
                            self.pty_path = found.group(3)
                        else:
                            self.host, self.port = found.group(1), int(found.group(2))
                        return
                left = deadline - time.monotonic()
                if left <= 0 or self._process.poll() is not None:
                    break
                self._output_lock.wait(min(left, 0.1))
        output = self.output()
        self.stop()
        raise SimulatorError(f"kxsim did not start: {' '.join(command)}\n{output}")

    def _read_output(self) -> None:
        process = self._process
        assert process is not None and process.stdout is not None
        for raw in process.stdout:
            with self._output_lock:
                self._output.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._output_lock.notify_all()
        with self._output_lock:
            self._output_lock.notify_all()

    def output(self) -> str:
        """Everything kxsim wrote on its standard output and error so far."""
        with self._output_lock:
            return "\n".join(self._output)

    def running(self) -> bool:
        """True while the process has not ended."""
        return self._process is not None and self._process.poll() is None

    @property
    def pid(self) -> Optional[int]:
        return self._process.pid if self._process is not None else None

    def stop(self, timeout: float = 5.0) -> Optional[int]:
        """Ends kxsim for certain: end of input, then SIGTERM, then SIGKILL. Returns
        its exit status (None if it never ran). Idempotent."""
        process = self._process
        if process is None:
            return None
        if process.poll() is None:
            try:
                with self._input_lock:
                    if process.stdin is not None:
                        process.stdin.close()
            except OSError:
                pass
            try:
                process.wait(min(timeout, 1.0))
            except subprocess.TimeoutExpired:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        elif process.stdin is not None and not process.stdin.closed:
            try:
                process.stdin.close()
            except OSError:
                pass
        if self._reader is not None:
            self._reader.join(timeout)
        if process.stdout is not None:
            process.stdout.close()
        _running.discard(self)
        return process.returncode

    def cleanup(self) -> None:
        """:meth:`stop`, then remove the temporary directory (if it made one)."""
        self.stop()
        if self._own_directory:
            shutil.rmtree(self.directory, ignore_errors=True)

    def __repr__(self) -> str:
        process = self._process
        if process is None:
            state = "not started"
        elif process.poll() is None:
            where = self.pty_path or (f"{self.host}:{self.port}" if self.port is not None else "starting")
            state = f"{where} running, pid {process.pid}"
        else:
            state = f"ended (exit status {process.returncode})"
        return f"<kxlogics.testing.Simulator {state}, trace {self.trace_path!r}>"

    def __enter__(self) -> "Simulator":
        if self._process is None:
            self.start()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.cleanup()

    # --- where it serves ----------------------------------------------------------------

    @property
    def port_name(self) -> str:
        """The value for the ``Name:`` field: ``HOST:PORT`` or the pty's path."""
        if self.pty_path is not None:
            return self.pty_path
        if self.port is None:
            raise SimulatorError("kxsim is not started")
        return f"{self.host}:{self.port}"

    @property
    def port_settings(self) -> str:
        """The port settings for :class:`kxlogics.Session` / ``initKX``."""
        return f"Type:RS232;Name:{self.port_name};"

    # --- control lines --------------------------------------------------------------

    def command(self, line: str, timeout: float = 5.0) -> None:
        """Writes one control line and waits until kxsim has read it.

        Raises:
            ValueError: the line holds a line break.
            SimulatorError: kxsim has ended or did not read the line in time.
        """
        if "\n" in line or "\r" in line:
            raise ValueError("a control line must not hold a line break")
        process = self._process
        if process is None or process.stdin is None or not self.running():
            raise SimulatorError("kxsim is not running:\n" + self.output())
        echo = printable(line)
        with self._input_lock:
            start = len(self.trace())
            try:
                process.stdin.write(line.encode("utf-8") + b"\n")
                process.stdin.flush()
            except (BrokenPipeError, ValueError, OSError) as error:
                raise SimulatorError(f"kxsim does not read its input: {error}") from None
            if not line.strip() or line.lstrip().startswith("#"):
                return
            self.wait_trace(lambda t: t.mark == ">>" and t.text == echo, timeout, start)

    def control_errors(self) -> List[str]:
        """The control lines kxsim rejected so far (its ``>> error: ...`` lines)."""
        return [t.text[len("error: ") :] for t in self.trace() if t.mark == ">>" and t.text.startswith("error: ")]

    def insert(self, *values: int) -> None:
        """The customer pays in notes or coins of these values (pay-in enabled)."""
        if not values:
            raise ValueError("insert needs at least one value")
        self.command("insert " + " ".join(_number("value", v) for v in values))

    def content(self, spec: str) -> None:
        """Replaces the cash content: ``"VALUE:COUNT[:LOW[:HIGH]],..."``."""
        self.command("content " + _word("spec", spec))

    def level(self, value: int, count: int, quiet: bool = False) -> None:
        """Sets the count of a denomination; it reports its cash-level record when now
        low, empty or high, unless ``quiet``."""
        line = f"level {_number('value', value)} {_number('count', count, 0, 100000)}"
        self.command(line + (" quiet" if quiet else ""))

    def threshold(self, value: int, low: int, high: Optional[int] = None) -> None:
        """Changes a denomination's thresholds (``high`` 0: never high)."""
        line = f"threshold {_number('value', value)} {_number('low', low, 0, 100000)}"
        if high is not None:
            line += " " + _number("high", high, 0, 100000)
        self.command(line)

    def record(self, value: int, kind: str) -> None:
        """Sends a cash-level record for the denomination: ``"low"``, ``"empty"`` or
        ``"high"``."""
        if kind not in ("low", "empty", "high"):
            raise ValueError("kind must be low, empty or high")
        self.command(f"record {_number('value', value)} {kind}")

    def error(self, code: int) -> None:
        """A device error (0 to 99): status 2 and its error text; reset clears it."""
        self.command("error " + _number("code", code, 0, 99))

    def clear(self) -> None:
        """Clears the error at the device and reports the status."""
        self.command("clear")

    def session(self, kind: str, amount: Optional[int] = None, text: Optional[str] = None) -> None:
        """A cash-session message: ``kind`` ``"BO/WD"``, ``"BO/RF"``, ``"CR/WD"``,
        ``"CR/RF"`` or ``"Kovan"`` (busy)."""
        if kind not in ("BO/WD", "BO/RF", "CR/WD", "CR/RF", "Kovan"):
            raise ValueError("kind must be BO/WD, BO/RF, CR/WD, CR/RF or Kovan")
        line = "session " + kind
        if amount is not None:
            line += " " + _number("amount", amount)
        if text is not None:
            if "\n" in text or "\r" in text:
                raise ValueError("text must not hold a line break")
            line += " " + text
        self.command(line)

    def busy(self, ms: int) -> None:
        """Reports busy now and ready after ``ms`` milliseconds."""
        self.command("busy " + _number("ms", ms, 0, 600000))

    def rest(self, amount: int) -> None:
        """Answers the next ask-payout with this rest (a payout it cannot make)."""
        self.command("rest " + _number("amount", amount))

    def status(self) -> None:
        """Sends the current status."""
        self.command("status")

    def state(self, timeout: float = 5.0) -> str:
        """The model's state as kxsim prints it (content, paid in, status, mode, link)."""
        mark = len(self.trace())
        self.command("state")
        line = self.wait_trace(lambda t: t.mark == "==" and t.text.startswith("state "), timeout, mark)
        return line.text[len("state ") :]

    def timing(self, name: str, ms: int) -> None:
        """Changes one of its times: ``answer``, ``start``, ``payout``, ``dispense``,
        ``change``, ``regret``, ``reset``, ``heartbeat`` or ``busy``."""
        self.command(f"timing {_word('name', name)} {_number('ms', ms, 0, 600000)}")

    def version(self, major: str, minor: str) -> None:
        """Version fields of the verification reply."""
        self.command(f"version {_word('major', major)} {_word('minor', minor)}")

    def commands(self, text: str) -> None:
        """Supported-commands text of the verification reply (at most 6 characters)."""
        self.command("commands " + _word("text", text) if text else "commands")

    def login_payin(self, on: bool) -> None:
        """Pay-in enabled (True) or disabled after a login."""
        self.command("login-payin " + _on_off(on))

    def send(self, text: str) -> None:
        """Sends ``text`` as a device message, unchecked (``\\xNN`` escapes)."""
        if "\n" in text or "\r" in text:
            raise ValueError("text must not hold a line break (write \\x0A)")
        self.command("send " + text)

    def raw(self, *items: str) -> None:
        """Writes bytes outside the protocol: hex pairs (``"05"``), names (``"ENQ"``)
        or quoted texts (``'"text"'``)."""
        if not items:
            raise ValueError("raw needs at least one byte")
        self.command("raw " + " ".join(_word("byte", item) for item in items))

    # Faults.

    def silent(self, on: bool = True) -> None:
        """A dead device: ignore the host and send nothing (False: alive again)."""
        self.command("silent " + _on_off(on))

    def nak(self, count: int) -> None:
        """Answers the next ``count`` host frames with NAK."""
        self.command("nak " + _number("count", count, 0, 100000))

    def badlrc(self, count: int) -> None:
        """Sends the next ``count`` frames with a wrong check byte."""
        self.command("badlrc " + _number("count", count, 0, 100000))

    def noeot(self, count: int) -> None:
        """Leaves out the EOT after the next ``count`` messages."""
        self.command("noeot " + _number("count", count, 0, 100000))

    def delay(self, ms: int) -> None:
        """Pauses ``ms`` before each ACK and NAK (0: none)."""
        self.command("delay " + _number("ms", ms, 0, 600000))

    def garbage(self, count: int) -> None:
        """Writes ``count`` pseudo-random bytes into the line."""
        self.command("garbage " + _number("count", count, 1, 4096))

    def close(self) -> None:
        """Closes the TCP connection (the device went away)."""
        self.command("close")

    # --- the trace --------------------------------------------------------------------

    def trace(self) -> List[TraceLine]:
        """Every line of the trace so far (complete lines only)."""
        with self._trace_lock:
            try:
                with open(self.trace_path, "rb") as trace:
                    trace.seek(self._trace_offset)
                    data = trace.read()
            except FileNotFoundError:
                data = b""
            self._trace_offset += len(data)
            data = self._trace_partial + data
            *complete, self._trace_partial = data.split(b"\n")
            for raw in complete:
                text = raw.decode("utf-8", "replace")
                parsed = _TRACE_LINE.match(text)
                if parsed:
                    self._trace.append(TraceLine(*parsed.groups()))
                elif text:
                    self._trace.append(TraceLine("", "", text))
            return list(self._trace)

    def frames(self, direction: Optional[str] = None, prefix: str = "", start: int = 0) -> List[Frame]:
        """The frames in the trace: ``direction`` ``"<-"`` (from the host) or ``"->"``
        (to it) or both; only those whose text starts with ``prefix``; only from trace
        line ``start`` on (a length of :meth:`trace` taken earlier)."""
        found = []
        for line in self.trace()[start:]:
            if line.mark not in ("<-", "->") or (direction and line.mark != direction):
                continue
            frame = _FRAME.match(line.text)
            if not frame:
                continue
            text, lrc, tail = frame.groups()
            if text.startswith(prefix):
                found.append(Frame(line.mark, text, lrc.upper(), "bad" not in tail))
        return found

    def wait_trace(
        self,
        match: Union[str, Callable[[TraceLine], bool]],
        timeout: float = 5.0,
        start: int = 0,
    ) -> TraceLine:
        """Waits until a trace line from index ``start`` on contains ``match`` (a text)
        or satisfies it (a callable), and returns it.

        Raises:
            SimulatorError: none came within ``timeout`` seconds.
        """
        test = (lambda t: match in str(t)) if isinstance(match, str) else match
        checked = start
        deadline = time.monotonic() + timeout
        while True:
            lines = self.trace()
            for line in lines[checked:]:
                if test(line):
                    return line
            checked = max(checked, len(lines))
            if time.monotonic() >= deadline:
                raise SimulatorError(f"trace line {match!r} did not come within {timeout} s")
            time.sleep(0.01)

    def wait_frame(self, direction: str, prefix: str, timeout: float = 5.0, start: int = 0) -> Frame:
        """Waits for a frame (see :meth:`frames`) and returns it."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.frames(direction, prefix, start)
            if found:
                return found[0]
            if time.monotonic() >= deadline:
                raise SimulatorError(f"no frame {direction} {prefix!r} within {timeout} s")
            time.sleep(0.01)

    def mark(self) -> int:
        """The number of trace lines now, to pass as ``start`` to wait for later ones."""
        return len(self.trace())

