"""Records into pandas and into CSV files."""

import io
import math
from decimal import Decimal

import pandas
import pytest

import morvex
from conftest import mxview, view_xml, write_dbf


def test_to_pandas_gives_one_typed_column_per_field(streets):
    frame = streets.to_pandas()
    assert list(frame.columns) == streets.fields
    assert len(frame) == 6
    assert frame["street"].tolist() == [r["street"] for r in streets]
    assert frame["amount"][0] == Decimal("1500.50")
    assert frame["flat"].tolist()[:3] == [3, 17, 44]
    assert frame["flat"].isna().tolist() == [False, False, False, True, False, False]
    picked = streets.to_pandas(["flat", "ruid"])
    assert list(picked.columns) == ["flat", "ruid"]
    assert picked["ruid"].dtype == "int64"


def test_to_pandas_gives_decimals_as_floats_when_asked(tmp_path):
    path = write_dbf(tmp_path / "t.dbf", """
        field SUM N 8 2
        field N N 4
        record 1.50 | 1
        record | 2
        record -0.25 | 3
        """)
    view = morvex.open(view_xml(path))
    frame = view.to_pandas(decimals="float")
    assert str(frame["sum"].dtype) == "float64" and str(frame["n"].dtype) == "int64"
    assert frame["sum"][0] == 1.5 and math.isnan(frame["sum"][1]) and frame["sum"][2] == -0.25
    assert view.to_pandas()["sum"].tolist() == [Decimal("1.50"), None, Decimal("-0.25")]
    with pytest.raises(ValueError):
        view.to_pandas(decimals="double")


def test_to_pandas_of_an_empty_view_has_the_columns(streets):
    streets.lim = '<lim><limit class="MX.StrLimit" field="street" eq="Нет такой"/></lim>'
    frame = streets.to_pandas()
    assert list(frame.columns) == streets.fields and len(frame) == 0
    assert isinstance(frame, pandas.DataFrame)


def test_to_csv_writes_what_mxview_writes(tmp_path):
    path = write_dbf(tmp_path / "t.dbf", """
        encoding windows-1251
        field NAME C 20
        field N N 6
        field SUM N 8 2
        record Ёлка, "зелёная" | 12 | 1.50
        record обычная | -3 |
        record | |
        """)
    definition = view_xml(path, table_attrs=' encoding="windows-1251"')
    view = morvex.open(definition)
    view.to_csv(tmp_path / "out.csv")
    written = (tmp_path / "out.csv").read_text(encoding="utf-8")
    (tmp_path / "view.xml").write_text(definition, encoding="utf-8")
    assert written == mxview("--format", "csv", tmp_path / "view.xml")
    assert written.splitlines()[1:] == [',"Ёлка, ""зелёная""",12,1.50', ",обычная,-3,", ",,,"]
    # Into a file object too; a record whose one value is empty is a record, not an empty line.
    out = io.StringIO(newline="")
    view.to_csv(out, fields=["sum"])
    assert out.getvalue() == mxview("--format", "csv", "--fields", "sum", tmp_path / "view.xml")
    assert out.getvalue() == 'sum\n1.50\n""\n""\n'


@pytest.mark.parametrize("fields, lines", [
    (["flat", "street"], ["flat,street", "3,Ленина", "17,Ленина"]),
    (("ruid",), ["ruid", "0", "1"]),
])
def test_to_csv_of_the_fields_asked_for(streets, tmp_path, fields, lines):
    streets.to_csv(tmp_path / "out.csv", fields=fields)
    assert (tmp_path / "out.csv").read_text(encoding="utf-8").splitlines()[:3] == lines


def test_rows_is_one_pass_over_the_records(streets):
    rows = streets.rows(["street", "flat"])
    assert iter(rows) is rows
    assert next(rows) == ("Ленина", 3)
    assert len(list(rows)) == 5 and list(rows) == []
