"""Limits, sorting and finding records."""

from decimal import Decimal

import pytest

import morvex
from conftest import view_xml, write_dbf

FLAT_10 = '<lim><limit class="MX.IntLimit" field="flat" min="10"/></lim>'
BY_STREET_DESC = '<sort><cmp class="MX.StrCmp" field="street" order="desc"/></sort>'
BY_HOUSE = '<sort><cmp class="MX.HouseStrAsIntCmp" field="house"/></sort>'


def houses(view):
    return [r["house"] for r in view]


def test_limit_and_sort_texts_filter_and_order(streets):
    assert streets.lim == "" and streets.sort == ""
    streets.lim = FLAT_10
    assert streets.lim == FLAT_10
    assert houses(streets) == ["2а", "101", "9", "7/1"]
    streets.sort = BY_HOUSE
    assert houses(streets) == ["2а", "7/1", "9", "101"]
    streets.lim = None
    assert streets.lim == "" and len(streets) == 6
    assert houses(streets) == ["1", "2а", "7/1", "9", "12", "101"]
    # Without comparators the records keep the order they have until they are filtered anew.
    streets.sort = ""
    assert houses(streets) == ["1", "2а", "7/1", "9", "12", "101"]
    streets.refresh()
    assert houses(streets) == ["12", "2а", "101", "9", "7/1", "1"]


def test_a_definitions_own_limits_and_sort_show_as_its_texts(streets_dbf):
    view = morvex.open(view_xml(streets_dbf, FLAT_10 + BY_STREET_DESC))
    assert view.lim == FLAT_10 and view.sort == BY_STREET_DESC
    assert [r["street"] for r in view] == ["Садовая", "Мира", "Мира", "Ленина"]


def test_refresh_sees_records_appended_to_the_file_by_another_view(streets_dbf, streets):
    streets.lim = FLAT_10
    other = morvex.open(view_xml(streets_dbf, attrs=' can-add-rec="1"'))
    other.append({"street": "Новая", "house": "3", "flat": 30})
    assert len(streets) == 4
    streets.refresh()
    assert houses(streets)[-1] == "3"


@pytest.mark.parametrize("field, key, position", [
    ("street", "Мира", 2),
    ("STREET", "Мира", 2),
    ("street", "мира", None),          # texts compare exactly
    ("flat", 17, 1),
    ("flat", "17", 1),
    ("flat", 17.0, 1),
    ("amount", Decimal("820"), 1),
    ("amount", Decimal("-12.50"), 4),
    ("amount", Decimal("0.00001"), None),
    ("amount", 2310.75, 2),
    ("flat", 99, None),
    ("flat", None, None),              # a missing value is no key
    ("flat", 2**40, None),
    ("ruid", 3, 3),
    ("ruid", "3", 3),
    ("ruid", 60, None),
])
def test_find_gives_the_position_of_the_first_record_holding_the_key(streets, field, key,
                                                                     position):
    assert streets.find(field, key) == position


def test_find_answers_in_the_views_order_and_only_for_listed_records(streets):
    streets.sort = BY_STREET_DESC
    assert streets.find("street", "Мира") == 1 and streets[1]["house"] == "101"
    streets.lim = FLAT_10
    # "ruid" finds any record of the table, but one that is not listed has no position.
    assert streets.find("ruid", 0) is None
    assert streets.find("flat", 3) is None


def test_find_through_a_key_index(tmp_path):
    path = write_dbf(tmp_path / "ids.dbf", """
        field ID N 6
        record 30
        record 10
        record 20
        """)
    view = morvex.open(view_xml(
        path, '<indexes><index class="MX.IntIndex" on-field="id"/></indexes>'))
    assert view.find("id", 20) == 2
    assert view.find("id", 45) is None
