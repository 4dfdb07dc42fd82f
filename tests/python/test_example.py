"""examples/sale.py runs a whole sale against kxsim."""

import os
import subprocess
import sys

from conftest import SOURCE_DIR


def test_sale_example_sells_against_kxsim(tmp_path, kx_config):
    environment = dict(os.environ, KXLOGS=str(tmp_path / "logs"))
    result = subprocess.run(
        [sys.executable, "-B", str(SOURCE_DIR / "examples" / "sale.py")],
        env=environment,
        cwd=tmp_path,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        universal_newlines=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stdout
    lines = result.stdout.splitlines()
    assert "paid in: 20.00" in lines
    assert "change paid out: 7.50, not paid: 0.00" in lines
    assert lines[-1] == "The sale went through."
    # The library wrote its logs where the example's environment said.
    assert any(name.startswith("kxapi_") for name in os.listdir(tmp_path / "logs"))


def test_sale_example_reports_a_device_that_is_not_there(tmp_path, kx_config):
    result = subprocess.run(
        [sys.executable, "-B", str(SOURCE_DIR / "examples" / "sale.py"), "Type:RS232;Name:127.0.0.1:1;"],
        env=dict(os.environ, KXLOGS=str(tmp_path / "logs")),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        universal_newlines=True,
        timeout=60,
    )
    assert result.returncode == 1
    assert "the sale failed: initKX returned 2" in result.stdout
