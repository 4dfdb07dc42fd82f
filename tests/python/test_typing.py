"""mypy --strict finds nothing in the package and its example, and the events that
wait_for returns carry their own fields' types."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import List

import pytest

from conftest import SOURCE_DIR


def mypy_command() -> List[str]:
    if subprocess.run([sys.executable, "-c", "import mypy.api"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0:
        return [sys.executable, "-m", "mypy"]
    found = shutil.which("mypy")
    if found:
        return [found]
    pytest.skip("mypy is not installed (Debian: mypy)")


def mypy(tmp_path: Path, *targets: str) -> subprocess.CompletedProcess:
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    environment["MYPYPATH"] = str(SOURCE_DIR / "python")
    return subprocess.run(
        mypy_command() + ["--strict", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"), *targets],
        cwd=tmp_path, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        universal_newlines=True, timeout=240,
    )


def test_package_and_example_are_clean_under_strict_checking(tmp_path):
    result = mypy(tmp_path, str(SOURCE_DIR / "python" / "kxlogics"), str(SOURCE_DIR / "examples" / "sale.py"))
    assert result.returncode == 0, result.stdout
    assert result.stdout.strip() == "", result.stdout


def test_wait_for_returns_the_class_it_waits_for(tmp_path):
    (tmp_path / "shop.py").write_text(textwrap.dedent(
        """
        import kxlogics
        from kxlogics import ErrorEvent, StatusEvent

        def paid(kx: kxlogics.Session) -> int:
            event = kx.wait_for(StatusEvent, lambda e: e.amount >= 1250, timeout=60)
            return event.amount

        def failed(kx: kxlogics.Session) -> int:
            event = kx.wait_for(ErrorEvent)
            return event.amount

        def either(kx: kxlogics.Session) -> kxlogics.Event:
            return kx.wait_for((StatusEvent, ErrorEvent))
        """
    ))
    result = mypy(tmp_path, "shop.py")
    # Only the one real mistake is found: an error event has no amount.
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert {line.split(": error:")[0] for line in errors} == {"shop.py:11"}, result.stdout
    assert 'shop.py:11: error: "ErrorEvent" has no attribute "amount"' in result.stdout, result.stdout
