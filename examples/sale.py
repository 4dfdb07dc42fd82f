#!/usr/bin/env python3
"""A sale at the cash device from Python, through the kxlogics package.

    examples/sale.py                       start the simulated device kxsim and sell
    examples/sale.py PORTSETTINGS          sell at the device of PORTSETTINGS, e.g.
                                           "Type:RS232;Name:/dev/ttyUSB0;"

12.50 is due; the customer pays 20.00 and gets 7.50 back. With kxsim the script plays
the customer itself; at a real device, pay in within a minute. Every call and every
event is printed. The exit status is 0 when the sale went through.

Needs libkxlogics.so.2 (installed, on LD_LIBRARY_PATH, or named by KXLOGICS_LIBRARY)
and, without PORTSETTINGS, kxsim (on the PATH or named by KXSIM).
"""

import sys
from typing import List, Optional

import kxlogics
from kxlogics import KxError, StatusEvent
from kxlogics.testing import Simulator

AMOUNT_DUE = 1250  # 12.50, in the smallest unit


def show(event: kxlogics.Event) -> None:
    """Prints one event that the session queued."""
    print(f"  event: {event}", flush=True)


def sell(port_settings: str, customer: Optional[Simulator]) -> None:
    with kxlogics.Session(port_settings) as kx:
        kx.login(1, 1)
        info = kx.info()
        print(f"device verified: level {info.level}, commands {info.commands}, master {info.master}")

        kx.enable_payin()
        print(f"due: {AMOUNT_DUE / 100:.2f}; waiting for the customer to pay")
        if customer is not None:
            customer.insert(2000)  # the customer pays with a 20.00 note
        paid = kx.wait_for(StatusEvent, lambda e: e.amount >= AMOUNT_DUE, timeout=60)
        print(f"paid in: {paid.amount / 100:.2f}")

        rest = kx.amount_due(AMOUNT_DUE, "sale-1")
        change = paid.amount - AMOUNT_DUE
        print(f"change paid out: {(change - rest) / 100:.2f}, not paid: {rest / 100:.2f}")

        kx.disable_payin()
        kx.logout()
        for event in kx.events(timeout=0.2):
            show(event)


def main(argv: List[str]) -> int:
    if len(argv) > 2 or (len(argv) == 2 and argv[1] in ("-h", "--help")):
        print(__doc__)
        return 2
    try:
        if len(argv) == 2:
            sell(argv[1], None)
        else:
            with Simulator() as sim:
                print(f"simulated device kxsim on {sim.port_name}")
                sell(sim.port_settings, sim)
    except KxError as error:
        print(f"the sale failed: {error}")
        return 1
    except (kxlogics.LibraryError, TimeoutError, RuntimeError) as error:
        print(f"the sale failed: {error}")
        return 1
    print("The sale went through.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
