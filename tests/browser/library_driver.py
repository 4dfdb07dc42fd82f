"""The cash register's side for the panel's browser test: a session of the interface
library (through the Python package) that the test drives line by line.

    python3 library_driver.py "Type:RS232;Name:127.0.0.1:PORT;"

Standard input: one JSON object a line, {"id": 1, "call": "login", "args": [1, 7]}.
Standard output: one JSON object a line, the answer to each call
({"id": 1, "ok": true, "result": ...} or {"id": 1, "ok": false, "code": 7,
"message": "..."}) and every callback as it arrives ({"event": "status", ...}).
Ends at the end of its input, ending the session first.
"""

import dataclasses
import json
import sys
import threading

import kxlogics

_print_lock = threading.Lock()


def emit(value):
    with _print_lock:
        sys.stdout.write(json.dumps(value) + "\n")
        sys.stdout.flush()


def on_event(event):
    fields = {
        key: (int(value) if isinstance(value, int) else value)
        for key, value in dataclasses.asdict(event).items()
        if isinstance(value, (int, str, type(None)))
    }
    emit({"event": type(event).__name__, **fields})


CALLS = {
    "login": lambda kx, register, cashier: kx.login(register, cashier),
    "enable_payin": lambda kx: kx.enable_payin(),
    "disable_payin": lambda kx: kx.disable_payin(),
    "payout": lambda kx, amount, deposit, tid="": kx.payout(amount, deposit, tid),
    "amount_due": lambda kx, amount, tid="": kx.amount_due(amount, tid),
    "is_open": lambda kx: kx.is_open(),
    "logout": lambda kx: kx.logout(),
}


def main():
    port = sys.argv[1]
    kx = kxlogics.Session(port, on_event=on_event)
    kx.open()
    emit({"ready": True})
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            request = json.loads(line)
            ident = request.get("id")
            try:
                result = CALLS[request["call"]](kx, *request.get("args", []))
                emit({"id": ident, "ok": True, "result": result})
            except kxlogics.KxError as error:
                emit({"id": ident, "ok": False, "code": int(error.code), "message": str(error)})
    finally:
        kx.exit()


if __name__ == "__main__":
    main()
