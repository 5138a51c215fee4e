"""Records into pandas and into CSV files."""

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


@pytest.mark.parametrize("fields, lines", [
    (["flat", "street"], ["flat,street", "3,Ленина", "17,Ленина"]),
    (("ruid",), ["ruid", "0", "1"]),
])
def test_to_csv_of_the_fields_asked_for(streets, tmp_path, fields, lines):
    streets.to_csv(tmp_path / "out.csv", fields=fields)
    assert (tmp_path / "out.csv").read_text(encoding="utf-8").splitlines()[:3] == lines
