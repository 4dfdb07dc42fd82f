"""``python -m kxlogics``: the package's and the library's versions, and a check of
the library's path.

    python3 -m kxlogics [LIBRARY]

Prints which ``libkxlogics.so.2`` the package loads (the argument, else
``$KXLOGICS_LIBRARY``, else the loader's search path) and from which file, its
version (from the file's name), whether it exports the 24 interface functions, and
whether its driver ``libwirello.so.1`` lies next to it, where the library loads it
from. Exit status 0 when all is well, 1 when the library cannot be used as found.
"""

import os
import re
import sys
from typing import List, Optional

from . import __version__
from ._library import LIBRARY_ENVIRONMENT, LibraryError, load_library

DRIVER_NAME = "libwirello.so.1"


def loaded_file(stem: str) -> Optional[str]:
    """The path of the loaded shared object whose name starts with ``stem``, from
    this process's memory map."""
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                fields = line.split(None, 5)
                path = fields[5].strip() if len(fields) == 6 else ""
                if os.path.basename(path).startswith(stem):
                    return path
    except OSError:
        pass
    return None


def file_version(path: str) -> str:
    """The version in a library's real file name: ``libkxlogics.so.2.4.2.5`` ->
    ``2.4.2.5``; empty when the name carries none."""
    found = re.search(r"\.so\.(\d+(?:\.\d+)*)$", os.path.basename(os.path.realpath(path)))
    return found.group(1) if found else ""


def main(argv: List[str]) -> int:
    if len(argv) > 2 or (len(argv) == 2 and argv[1] in ("-h", "--help")):
        print(__doc__)
        return 0 if len(argv) == 2 else 2
    print(f"kxlogics {__version__} (Python package, {os.path.dirname(os.path.abspath(__file__))})")
    path = argv[1] if len(argv) == 2 else None
    if path is not None:
        how = "as given"
    elif os.environ.get(LIBRARY_ENVIRONMENT):
        how = f"from ${LIBRARY_ENVIRONMENT}"
    else:
        how = "through the loader's search path"
    try:
        library = load_library(path)
    except LibraryError as error:
        print(f"library: {error}")
        return 1
    real = loaded_file("libkxlogics.so") or library.name
    version = file_version(real)
    print(f"library: {library.name} ({how}) is {os.path.realpath(real)}")
    print(f"library version: {version or 'unknown (the file name carries none)'}; "
          "all 24 interface functions: ok")
    ok = True
    if version and version.split(".")[0] != __version__.split(".")[0]:
        print(f"library version {version} is not the package's major version {__version__.split('.')[0]}")
        ok = False
    driver = os.path.join(os.path.dirname(os.path.realpath(real)), DRIVER_NAME)
    if os.path.exists(driver):
        print(f"driver: {driver} is {os.path.realpath(driver)}: ok")
    else:
        print(f"driver: {DRIVER_NAME} is missing beside the library (expected {driver}): initKX will fail")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
