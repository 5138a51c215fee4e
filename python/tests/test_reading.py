"""Opening views and reading their records as typed values."""

import pathlib
from decimal import Decimal

import pytest

import morvex
from conftest import view_xml, write_dbf

FIELDS = ["_", "street", "house", "flat", "amount", "paid"]


def test_opens_a_definition_text_a_path_and_a_pathlike(tmp_path, streets_dbf):
    (tmp_path / "streets.xml").write_text(view_xml("streets.dbf"), encoding="utf-8")
    for definition in [view_xml(streets_dbf), "  \n" + view_xml(streets_dbf),
                       str(tmp_path / "streets.xml"), tmp_path / "streets.xml"]:
        view = morvex.open(definition)
        assert isinstance(view, morvex.View)
        assert len(view) == 6
        assert view.fields == FIELDS


def test_records_are_dicts_in_field_order_with_typed_values(streets):
    records = list(streets)
    assert len(records) == len(streets) == 6
    assert list(records[0]) == FIELDS
    assert records[0] == {"_": "", "street": "Ленина", "house": "12", "flat": 3,
                          "amount": Decimal("1500.50"), "paid": "20240115"}
    # A blank number is None; a blank text is ""; the deletion mark reads "*".
    assert records[3]["flat"] is None and records[3]["paid"] == ""
    assert records[4]["amount"] == Decimal("-12.5")
    assert str(records[4]["amount"]) == "-12.5"  # the places as stored
    assert records[5]["_"] == "*" and records[5]["street"] == "Ёлочная"
    assert type(records[0]["flat"]) is int


@pytest.mark.parametrize("field, stored, value", [
    ("N 6", "42", 42),
    ("N 6", "-7", -7),
    ("N 6", "+7", 7),
    ("N 6", "", None),
    ("N 20", "12345678901234567890", 12345678901234567890),
    ("N 20", "-9223372036854775809", -9223372036854775809),
    ("N 6", "1.5", "1.5"),            # not what the field says: passed on as it stands
    ("N 6", "*****", None),           # the empty value of other writers
    ("N 6", "**", None),
    ("N 8 3", "1.250", Decimal("1.250")),
    ("N 8 3", "-0.5", Decimal("-0.5")),
    ("N 8 3", "7", Decimal("7")),
    ("N 8 3", "1,5", Decimal("1.5")),
    ("N 8 3", "", None),
    ("N 8 3", "1e5", "1e5"),
    ("N 8 3", "nan", "nan"),
    ("F 12 4", "3.1416", Decimal("3.1416")),
    ("C 8", "007", "007"),
    ("C 8", "", ""),
    ("D 8", "20240229", "20240229"),
    ("D 8", "00000000", ""),
    ("L 1", "T", "T"),
])
def test_values_are_typed_by_the_field(tmp_path, field, stored, value):
    path = write_dbf(tmp_path / "t.dbf", f"""
        encoding windows-1251
        field V {field}
        record {stored}
        """)
    record = morvex.open(view_xml(path, table_attrs=' encoding="windows-1251"'))[0]
    assert record["v"] == value
    assert type(record["v"]) is type(value)


def test_texts_of_both_code_pages_cross_as_str(tmp_path):
    text = "Ёж № 5 «в» — €"
    for encoding, attrs in [("cp866", ""), ("windows-1251", ' encoding="windows-1251"')]:
        path = write_dbf(tmp_path / f"{encoding}.dbf", f"""
            encoding {encoding}
            field NAME C 20
            record {text}
            """)
        # Code page 866 has no guillemets, dashes or euro sign: their look-alikes are stored.
        expected = text if encoding == "windows-1251" else 'Ёж № 5 "в" - ?'
        assert morvex.open(view_xml(path, table_attrs=attrs))[0]["name"] == expected


def test_positions_count_from_the_end_and_slice(streets):
    assert streets[-1] == streets[5]
    assert [r["house"] for r in streets[1:4]] == ["2а", "101", "9"]
    assert [r["house"] for r in streets[::-2]] == ["1", "9", "2а"]
    assert streets[10:] == []
    for index in [6, -7, 2**40]:
        with pytest.raises(IndexError):
            streets[index]
    with pytest.raises(TypeError):
        streets["street"]


def test_rows_give_tuples_of_the_fields_asked_for(streets):
    assert list(streets.rows(["flat", "street"]))[:2] == [(3, "Ленина"), (17, "Ленина")]
    assert next(iter(streets.rows())) == tuple(streets[0].values())
    # Names in any letter case; the pseudo-field ruid is a field too.
    assert [r for r, in streets.rows(["ruid"])] == [0, 1, 2, 3, 4, 5]
    assert list(streets.rows(["STREET"]))[0] == ("Ленина",)
    assert [streets.ruid(i) for i in range(-2, 0)] == [4, 5]


def test_iteration_follows_the_view_as_it_changes(streets):
    seen = []
    for record in streets:
        seen.append(record["house"])
        if len(seen) == 2:
            streets.lim = '<lim><limit class="MX.StrLimit" field="street" eq="Мира"/></lim>'
    # Positions 0 and 1 before the limit; the two records left have no position 2.
    assert seen == ["12", "2а"]
    assert [r["house"] for r in streets] == ["101", "9"]


def test_a_chain_of_views_types_the_base_fields_and_calculated_fields_as_text(streets_dbf):
    view = morvex.open(
        '<morvex class="MX.Morvex"><based-on>' + view_xml(streets_dbf) + "</based-on>"
        '<calc-fields><field class="MX.SubstituteField" name="address" '
        'template="{street}, {house}"/></calc-fields></morvex>')
    assert view.fields == ["address"] + FIELDS
    assert view[1]["address"] == "Ленина, 2а" and view[1]["flat"] == 17
    assert view[0]["amount"] == Decimal("1500.50")


def test_the_bundled_example_reads_as_mxview_prints_it(tmp_path):
    source = pathlib.Path(__file__).parents[2] / "examples"
    write_dbf(tmp_path / "streets.dbf", (source / "streets.txt").read_text(encoding="utf-8"))
    (tmp_path / "first_view.xml").write_bytes((source / "first_view.xml").read_bytes())
    view = morvex.open(tmp_path / "first_view.xml")
    assert [(r["street"], r["house"], r["flat"]) for r in view] == [
        ("Ленина", "2а", 17), ("Мира", "101", 44), ("Садовая", "7/1", 12)]
