"""Fixtures of the module's tests: dBASE files written by the project's make_dbf from readable
descriptions, and definitions over them. The test command runs the suite with the built
package on PYTHONPATH and MAKE_DBF, MXVIEW naming the built programs."""

import os
import pathlib
import subprocess
import textwrap

import pytest

import morvex

SOURCE_DIR = pathlib.Path(os.environ.get("MORVEX_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD_DIR = SOURCE_DIR / "build"
MAKE_DBF = os.environ.get("MAKE_DBF", str(BUILD_DIR / "tests/make_dbf"))
MXVIEW = os.environ.get("MXVIEW", str(BUILD_DIR / "tools/mxview/mxview"))

# The streets of the examples: text, integers, decimal numbers, dates, a blank number and a
# record marked deleted.
STREETS = """
encoding cp866
field STREET C 24
field HOUSE C 6
field FLAT N 4
field AMOUNT N 10 2
field PAID D 8
record Ленина | 12 | 3 | 1500.50 | 20240115
record Ленина | 2а | 17 | 820.00 | 20240120
record Мира | 101 | 44 | 2310.75 | 20240201
record Мира | 9 | | 0.00 |
record Садовая | 7/1 | 12 | -12.5 | 20240305
deleted Ёлочная | 1 | 1 | 50.00 | 20220101
"""


def write_dbf(path, description):
    """Writes the dBASE file that `description` (make_dbf's statements) describes."""
    path = pathlib.Path(path)
    source = path.with_suffix(".txt")
    source.write_text(textwrap.dedent(description), encoding="utf-8")
    subprocess.run([MAKE_DBF, str(source), str(path)], check=True)
    return path


def view_xml(file, inner="", table_attrs="", attrs=""):
    """A definition of one view over a dBASE file."""
    return (f'<morvex class="MX.Morvex"{attrs}><table class="MX.DBFTable" file="{file}"'
            f'{table_attrs}/>{inner}</morvex>')


@pytest.fixture
def streets_dbf(tmp_path):
    return write_dbf(tmp_path / "streets.dbf", STREETS)


@pytest.fixture
def streets(streets_dbf):
    """A view over the streets that takes new records."""
    return morvex.open(view_xml(streets_dbf, attrs=' can-add-rec="1"'))


@pytest.fixture(autouse=True)
def empty_registry():
    yield
    morvex.Registry().clear()


def mxview(*args, cwd=None):
    """mxview's output (UTF-8 text) for the arguments."""
    return subprocess.run([MXVIEW, *map(str, args)], check=True, capture_output=True,
                          text=True, cwd=cwd).stdout
