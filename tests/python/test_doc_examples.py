"""Every example of doc/python.md, run as it is written.

The Python blocks run in fresh interpreters: a block that stands alone runs as it is
(its own imports); a fragment (a block that uses a session ``kx`` set up by the text
before it) gets just that session and the names the text has introduced. The text's
fixed port 127.0.0.1:2101 is replaced by a kxsim on a free port, and a real device by
a kxsim on a pseudo-terminal, whose customer the test plays. The shell blocks run in
bash in a scratch tree laid out like the source tree (``python/`` copied, ``build/``
the build directory). Every example block of the document must be run by one of
these cases.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import textwrap
import threading
from pathlib import Path
from typing import Dict, List, Tuple

import pytest

from kxlogics.testing import Simulator

from conftest import SOURCE_DIR

DOC = SOURCE_DIR / "doc" / "python.md"
DOC_PORT = "127.0.0.1:2101"
BINARY_DIR = os.environ.get("KX_BINARY_DIR", "")


def example_blocks() -> Dict[Tuple[str, int], str]:
    """The indented code blocks of the document by (its "## " heading, its number
    under that heading), without their indentation."""
    blocks: Dict[Tuple[str, int], str] = {}
    heading = ""
    current: List[str] = []

    def flush() -> None:
        if current:
            number = sum(1 for key in blocks if key[0] == heading)
            blocks[(heading, number)] = "\n".join(current).rstrip("\n") + "\n"
            current.clear()

    for line in DOC.read_text(encoding="utf-8").split("\n"):
        if line.startswith("## "):
            flush()
            heading = line[3:]
        elif line.startswith("    "):
            current.append(line[4:])
        elif not line.strip() and current:
            current.append("")
        else:
            flush()
    flush()
    return blocks


BLOCKS = example_blocks()

# Each case below runs these blocks.
RUN = [
    ("Installing", 0),
    ("A sale", 0),
    ("A sale", 1),
    ("Errors: KxError", 0),
    ("Events", 0),
    ("Logs and the check of the library", 0),
    ("Logs and the check of the library", 1),
    ("Testing with kxsim", 0),
    ("pytest fixtures", 0),
    ("The project's own tests", 0),
]


def block(heading: str, number: int = 0) -> str:
    assert (heading, number) in BLOCKS, f"doc/python.md has no example {number} under {heading!r}"
    return BLOCKS[(heading, number)]


def test_every_example_is_run_here():
    assert sorted(BLOCKS) == sorted(RUN), "an example was added or removed in doc/python.md: run it here"


def run_python_block(tmp_path: Path, text: str, prelude: str = "", given: str = "{}",
                     postlude: str = "") -> subprocess.CompletedProcess:
    """Runs ``text`` with ``exec`` in a fresh interpreter, in a namespace of its own
    holding only ``given`` (an expression the prelude can fill); ``PORT`` (set by the
    prelude) stands for the text's fixed port. The postlude sees ``namespace``."""
    script = "\n".join([
        "import threading",
        "import kxlogics",
        "from kxlogics.testing import Simulator",
        f"PORT = {DOC_PORT!r}",
        textwrap.dedent(prelude),
        f"BLOCK = {text!r}.replace({DOC_PORT!r}, PORT)",
        f"namespace = {{'__name__': '__main__', **({given})}}",
        "exec(compile(BLOCK, 'doc/python.md', 'exec'), namespace)",
        textwrap.dedent(postlude),
        "print('example ran')",
    ])
    path = tmp_path / "example.py"
    path.write_text(script)
    return subprocess.run([sys.executable, "-B", str(path)], cwd=tmp_path, env=dict(os.environ, KXLOGS=str(tmp_path / "logs")),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, timeout=180)


def assert_ran(result: subprocess.CompletedProcess) -> None:
    assert result.returncode == 0 and result.stdout.rstrip().endswith("example ran"), result.stdout


def test_the_sale(tmp_path, kx_config):
    prelude = """
        sim = Simulator()
        PORT = sim.port_name
        def customer():
            sim.wait_frame("<-", "H", timeout=60)
            sim.insert(2000)
        threading.Thread(target=customer, daemon=True).start()
    """
    postlude = """
        assert namespace["paid"].amount == 2000 and namespace["rest"] == 0, namespace
        sim.wait_trace("== payout paid 750 of 750")
        sim.cleanup()
    """
    assert_ran(run_python_block(tmp_path, block("A sale", 0), prelude, postlude=postlude))


SESSION_PAYING = """
    sim = Simulator(["--content", "{content}"])
    kx = kxlogics.Session(sim.port_settings)
    kx.open()
    kx.login(1, 1)
    kx.enable_payin()
    sim.insert({paid})
"""


def test_the_error_of_a_payout_that_cannot_be_made(tmp_path, kx_config):
    # 60.00 of change with only 50.00 notes in the device: 10.00 cannot be paid.
    prelude = textwrap.dedent(SESSION_PAYING.format(content="10000:5:1,5000:5:1", paid=10000)) + textwrap.dedent("""
        kx.wait_for(kxlogics.StatusEvent, lambda e: e.amount == 10000)
    """)
    postlude = """
        assert kx.last_status == kxlogics.Status.NOT_POSSIBLE, kx.last_status
        assert kx.last_message == "Not possible (rest)", kx.last_message
        kx.exit()
        sim.cleanup()
    """
    result = run_python_block(tmp_path, block("Errors: KxError", 0), prelude,
                              '{"kx": kx, "kxlogics": kxlogics}', postlude)
    assert_ran(result)
    # The text that the document quotes.
    assert "`str(error)` reads `payout2KX returned 8 (KX_STATUS_NOT_POSSIBLE): Not possible (rest)\n(rest 1000)`" \
        in DOC.read_text()


def test_the_event_queue(tmp_path, kx_config):
    prelude = SESSION_PAYING.format(content="2000:10:3,500:30:5", paid=2000)
    postlude = """
        kx.exit()
        sim.cleanup()
    """
    result = run_python_block(tmp_path, block("Events", 0), prelude,
                              '{"kx": kx, "StatusEvent": kxlogics.StatusEvent}', postlude)
    assert_ran(result)


def test_the_library_s_log_lines_in_logging(tmp_path, kx_config):
    prelude = """
        sim = Simulator()
        PORT = sim.port_name
    """
    result = run_python_block(tmp_path, block("Logs and the check of the library", 0), prelude,
                              postlude="sim.cleanup()")
    assert_ran(result)
    assert "INFO:kxlogics.logic:## Library Version: " in result.stdout, result.stdout


def test_testing_with_kxsim(tmp_path, kx_config):
    assert_ran(run_python_block(tmp_path, block("Testing with kxsim", 0)))


def test_the_pytest_fixture_example(tmp_path, kx_config):
    (tmp_path / "test_shop.py").write_text(block("pytest fixtures", 0))
    result = subprocess.run(
        [sys.executable, "-B", "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p",
         "kxlogics.testing.pytest_plugin", "test_shop.py"],
        cwd=tmp_path, env=dict(os.environ, KXLOGS=str(tmp_path / "logs")), stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, universal_newlines=True, timeout=180,
    )
    assert result.returncode == 0 and re.search(r"^1 passed", result.stdout, re.MULTILINE), result.stdout


@pytest.fixture
def tree(tmp_path) -> Path:
    """A scratch tree laid out like the source tree: python/ (a copy: installing
    must write nothing there), examples/ and tests/ of the source, build/ the build."""
    if not BINARY_DIR:
        pytest.skip("KX_BINARY_DIR does not name the build directory")
    root = tmp_path / "tree"
    root.mkdir()
    shutil.copytree(SOURCE_DIR / "python", root / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    for name in ("examples", "tests"):
        (root / name).symlink_to(SOURCE_DIR / name)
    (root / "build").symlink_to(BINARY_DIR)
    return root


def shell(tree: Path, text: str, environment: Dict[str, str], timeout: float = 300) -> subprocess.CompletedProcess:
    """Runs ``text`` in bash in ``tree``, stopping at the first failing command, with
    ``python3`` the interpreter of these tests. A sanitizer runtime preloaded for the
    libraries (a sanitizer build) goes to that interpreter only, not to bash."""
    programs = tree.parent / "programs"
    programs.mkdir(exist_ok=True)
    environment = dict(environment)
    preload = environment.pop("LD_PRELOAD", "")
    python = programs / "python3"
    if python.exists() or python.is_symlink():
        python.unlink()
    if preload:
        python.write_text(f"#!/bin/sh\nLD_PRELOAD={shlex.quote(preload)} exec {shlex.quote(sys.executable)} \"$@\"\n")
        python.chmod(0o755)
    else:
        python.symlink_to(sys.executable)
    environment["PATH"] = f"{programs}{os.pathsep}{os.environ.get('PATH', '')}"
    return subprocess.run(["bash", "-e", "-c", text], cwd=tree, env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=timeout)


def without(*names: str) -> Dict[str, str]:
    return {name: value for name, value in os.environ.items() if name not in names}


def test_installing(tree):
    if subprocess.run([sys.executable, "-c", "import ensurepip, venv"]).returncode != 0:
        pytest.skip(f"{sys.executable} cannot make virtual environments (Debian: python3-venv)")
    before = sorted(str(p.relative_to(tree)) for p in (tree / "python").rglob("*"))
    environment = without("PYTHONPATH", "LD_PRELOAD", "VIRTUAL_ENV")
    environment.update(PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1")
    result = shell(tree, block("Installing", 0), environment)
    assert result.returncode == 0, result.stdout
    assert sorted(str(p.relative_to(tree)) for p in (tree / "python").rglob("*")) == before, \
        "installing wrote into python/"
    checked = subprocess.run([str(tree / "kxenv" / "bin" / "python"), "-c", "import kxlogics; print(kxlogics.__file__)"],
                             env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True, timeout=60)
    assert checked.stdout.startswith(str(tree / "kxenv")), checked.stdout
    assert (tree / "pylib" / "kxlogics" / "py.typed").is_file()


def test_the_sale_program(tree, kx_config, tmp_path):
    # At the real device: a kxsim on a pseudo-terminal, where the test pays 20.00.
    with Simulator(pty=True) as device:
        text = block("A sale", 1).replace("/dev/ttyUSB0", device.pty_path or "")

        def customer() -> None:
            device.wait_frame("<-", "H", timeout=120)
            device.insert(2000)

        threading.Thread(target=customer, daemon=True).start()
        # The program at the device runs where the package and the library are
        # installed: here, from the source tree and the build.
        environment = without("KXSIM", "KX_BIN_DIR")
        environment.update(PYTHONPATH=str(tree / "python"), KXLOGICS_LIBRARY=str(tree / "build/lib/libkxlogics.so.2"),
                           KXLOGS=str(tmp_path / "logs"))
        result = shell(tree, text, environment)
        assert result.returncode == 0, result.stdout
        assert result.stdout.count("The sale went through.") == 2, result.stdout
        assert "simulated device kxsim on 127.0.0.1:" in result.stdout
        device.wait_trace("== payout paid 750 of 750")


def test_the_check_of_the_library(tree):
    # The library as the loader finds it once installed: here, the build's.
    environment = without("KXLOGICS_LIBRARY")
    environment["LD_LIBRARY_PATH"] = os.pathsep.join(
        filter(None, [str(tree / "build" / "lib"), os.environ.get("LD_LIBRARY_PATH")]))
    environment["PYTHONPATH"] = str(tree / "python")
    text = block("Logs and the check of the library", 1)
    first = text.split("#")[0].strip()
    assert first == "python3 -m kxlogics", text
    result = shell(tree, text, environment)
    assert result.returncode == 0, result.stdout
    assert "library: libkxlogics.so.2 (through the loader's search path) is " in result.stdout, result.stdout
    assert "all 24 interface functions: ok" in result.stdout


def test_the_project_s_own_tests(tree):
    # Collected, not run: this very file is among them.
    if subprocess.run(["/usr/bin/python3", "-c", "import pytest"]).returncode != 0:
        pytest.skip("/usr/bin/python3 has no pytest")
    text = block("The project's own tests", 0)
    assert text.rstrip().endswith("tests/python"), text
    result = shell(tree, text.rstrip() + " --collect-only -q\n", without("PYTHONPATH", "KXLOGICS_LIBRARY", "KXSIM"))
    assert result.returncode == 0, result.stdout
    assert "test_doc_examples.py::test_the_project_s_own_tests" in result.stdout, result.stdout
