"""Build backend of the package kxlogics (PEP 517 and PEP 660), standard library only.

pip finds it through ``pyproject.toml`` and needs nothing else to install the package:
no setuptools, no ``wheel``, no index. The wheel is written with :mod:`zipfile`
straight into the directory pip names; nothing is written into the source tree
(no ``build/``, no ``*.egg-info``).

    pip install ./python                       # offline, in any virtual environment
    python3 kxlogics_build.py install DIR      # without pip: the files and their
                                               # metadata into the directory DIR

The second form is what ``cmake --install`` and the Debian package python3-kxlogics
use. Time stamps in the archives come from ``SOURCE_DATE_EPOCH`` when it is set, so
two builds of the same tree are byte for byte the same.
"""

import base64
import calendar
import hashlib
import io
import os
import re
import shutil
import sys
import tarfile
import tempfile
import time
import zipfile

NAME = "kxlogics"
SUMMARY = "Python interface to the cash device library libkxlogics.so.2, with a simulator fixture for tests"
REQUIRES_PYTHON = ">=3.9"
CLASSIFIERS = (
    "Programming Language :: Python :: 3",
    "Operating System :: POSIX :: Linux",
    "Framework :: Pytest",
    "Typing :: Typed",
)
# Named like the module, so a conftest.py that names the module too loads it once.
ENTRY_POINTS = {"pytest11": {"kxlogics.testing.pytest_plugin": "kxlogics.testing.pytest_plugin"}}
PACKAGES = ("kxlogics", "kxlogics/testing")
PACKAGE_DATA = ("kxlogics/py.typed",)
SDIST_FILES = ("pyproject.toml", "README.md", "kxlogics_build.py")
TAG = "py3-none-any"

_HERE = os.path.dirname(os.path.abspath(__file__))


def version() -> str:
    """The package's version: ``__version__`` of ``kxlogics/__init__.py``."""
    with open(os.path.join(_HERE, "kxlogics", "__init__.py"), encoding="utf-8") as source:
        found = re.search(r'^__version__ = "([^"]+)"$', source.read(), re.MULTILINE)
    if not found:
        raise RuntimeError("kxlogics/__init__.py has no __version__")
    return found.group(1)


def _dist_info() -> str:
    return f"{NAME}-{version()}.dist-info"


def _metadata() -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version()}",
        f"Summary: {SUMMARY}",
        f"Requires-Python: {REQUIRES_PYTHON}",
    ]
    lines += [f"Classifier: {classifier}" for classifier in CLASSIFIERS]
    lines.append("Description-Content-Type: text/markdown")
    with open(os.path.join(_HERE, "README.md"), encoding="utf-8") as readme:
        return "\n".join(lines) + "\n\n" + readme.read()


def _entry_points() -> str:
    text = ""
    for group, entries in ENTRY_POINTS.items():
        text += f"[{group}]\n" + "".join(f"{name} = {value}\n" for name, value in entries.items())
    return text


def _wheel_file() -> str:
    return f"Wheel-Version: 1.0\nGenerator: kxlogics_build\nRoot-Is-Purelib: true\nTag: {TAG}\n"


def _metadata_files() -> dict:
    """The files of the ``.dist-info`` directory but RECORD: name -> bytes."""
    return {
        "METADATA": _metadata().encode("utf-8"),
        "WHEEL": _wheel_file().encode("utf-8"),
        "entry_points.txt": _entry_points().encode("utf-8"),
        "top_level.txt": f"{NAME}\n".encode("utf-8"),
    }


def _package_files() -> list:
    """The package's files, as paths relative to this directory, in a fixed order."""
    files = []
    for package in PACKAGES:
        directory = os.path.join(_HERE, package)
        for name in sorted(os.listdir(directory)):
            if name.endswith(".py") and os.path.isfile(os.path.join(directory, name)):
                files.append(f"{package}/{name}")
    for data in PACKAGE_DATA:
        if not os.path.isfile(os.path.join(_HERE, data)):
            raise RuntimeError(f"{data} is missing")
        files.append(data)
    return files


def _read(relative: str) -> bytes:
    with open(os.path.join(_HERE, relative), "rb") as source:
        return source.read()


def _timestamp() -> tuple:
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    seconds = max(int(epoch), 315532800) if epoch and epoch.isdigit() else 315532800  # 1980
    return time.gmtime(seconds)[:6]


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}\n"


def _write_wheel(directory: str, contents: list) -> str:
    """Writes a wheel of ``contents`` (name, bytes) plus its metadata and RECORD."""
    dist_info = _dist_info()
    contents = list(contents) + [(f"{dist_info}/{name}", data) for name, data in _metadata_files().items()]
    record_name = f"{dist_info}/RECORD"
    record = "".join(_record_line(name, data) for name, data in contents) + f"{record_name},,\n"
    contents.append((record_name, record.encode("utf-8")))
    wheel_name = f"{NAME}-{version()}-{TAG}.whl"
    stamp = _timestamp()
    with zipfile.ZipFile(os.path.join(directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in contents:
            info = zipfile.ZipInfo(name, stamp)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


# --- PEP 517 -------------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None) -> list:
    return []


def get_requires_for_build_sdist(config_settings=None) -> list:
    return []


def get_requires_for_build_editable(config_settings=None) -> list:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings=None) -> str:
    target = os.path.join(metadata_directory, _dist_info())
    os.makedirs(target, exist_ok=True)
    for name, data in _metadata_files().items():
        with open(os.path.join(target, name), "wb") as out:
            out.write(data)
    return _dist_info()


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory: str, config_settings=None, metadata_directory=None) -> str:
    return _write_wheel(wheel_directory, [(name, _read(name)) for name in _package_files()])


def build_editable(wheel_directory: str, config_settings=None, metadata_directory=None) -> str:
    """A wheel whose ``.pth`` file puts this source directory on ``sys.path``."""
    return _write_wheel(wheel_directory, [(f"{NAME}.pth", (_HERE + "\n").encode("utf-8"))])


def build_sdist(sdist_directory: str, config_settings=None) -> str:
    base = f"{NAME}-{version()}"
    stamp = calendar.timegm(_timestamp())
    members = [(name, _read(name)) for name in SDIST_FILES + tuple(_package_files())]
    members.append(("PKG-INFO", _metadata().encode("utf-8")))
    archive = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for name, data in members:
            info = tarfile.TarInfo(f"{base}/{name}")
            info.size = len(data)
            info.mtime = stamp
            info.mode = 0o644
            sdist.addfile(info, io.BytesIO(data))
    return archive


# --- installing without pip ---------------------------------------------------------


def install(target: str) -> None:
    """Puts the package and its ``.dist-info`` into ``target`` (a directory on
    ``sys.path``), replacing an installed kxlogics there."""
    os.makedirs(target, exist_ok=True)
    shutil.rmtree(os.path.join(target, NAME), ignore_errors=True)
    for name in os.listdir(target):
        if name.startswith(f"{NAME}-") and name.endswith(".dist-info"):
            shutil.rmtree(os.path.join(target, name), ignore_errors=True)
    with tempfile.TemporaryDirectory(prefix="kxlogics-wheel.") as scratch:
        wheel_name = build_wheel(scratch)
        with zipfile.ZipFile(os.path.join(scratch, wheel_name)) as wheel:
            for info in wheel.infolist():
                path = os.path.join(target, *info.filename.split("/"))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as out:
                    out.write(wheel.read(info))
                os.chmod(path, 0o644)
    dist_info = os.path.join(target, _dist_info())
    installer = b"kxlogics_build\n"
    with open(os.path.join(dist_info, "INSTALLER"), "wb") as out:
        out.write(installer)
    with open(os.path.join(dist_info, "RECORD"), "a", encoding="utf-8") as record:
        record.write(_record_line(f"{_dist_info()}/INSTALLER", installer))


def main(argv: list) -> int:
    if len(argv) == 3 and argv[1] == "install":
        install(argv[2])
        return 0
    if len(argv) == 3 and argv[1] in ("wheel", "sdist"):
        os.makedirs(argv[2], exist_ok=True)
        print((build_wheel if argv[1] == "wheel" else build_sdist)(argv[2]))
        return 0
    print(f"usage: {argv[0]} install DIR | wheel DIR | sdist DIR", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
