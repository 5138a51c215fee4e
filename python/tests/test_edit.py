"""Editing and appending records of a dBASE file."""

import fcntl
from decimal import Decimal

import pytest

import morvex
from conftest import view_xml, write_dbf


def reopen(streets_dbf):
    return list(morvex.open(view_xml(streets_dbf)))


def test_an_edit_is_posted_when_the_block_ends(streets_dbf, streets):
    with streets.edit(1) as record:
        assert record["house"] == "2а"
        record["house"] = "2б"
        record["FLAT"] = 18
        record["amount"] = Decimal("1.5")
        assert record["house"] == "2б"  # the record in edit reads with its changes
    assert record.ruid == 1 and not record.open
    assert streets[1]["house"] == "2б"
    stored = reopen(streets_dbf)[1]
    assert (stored["house"], stored["flat"], stored["amount"]) == ("2б", 18, Decimal("1.5"))


@pytest.mark.parametrize("value, stored", [
    ("Тверская", "Тверская"),
    (7, "7"),
    (-2**40, "-1099511627776"),
    (Decimal("1E+3"), "1000"),
    (Decimal("-0.25"), "-0.25"),
    (2.5, "2.5"),
    (1e-5, "0.00001"),
    (None, ""),
    ("", ""),
])
def test_values_are_written_as_their_text(tmp_path, value, stored):
    path = write_dbf(tmp_path / "t.dbf", """
        encoding windows-1251
        field V C 20
        record old
        """)
    view = morvex.open(view_xml(path, table_attrs=' encoding="windows-1251"'))
    with view.edit(0) as record:
        record["v"] = value
    assert morvex.open(view_xml(path, table_attrs=' encoding="windows-1251"'))[0]["v"] == stored


def test_an_exception_in_the_block_cancels_the_edit(streets_dbf, streets):
    before = reopen(streets_dbf)
    with pytest.raises(ZeroDivisionError):
        with streets.edit(0) as record:
            record["street"] = "Другая"
            1 / 0
    assert not record.open
    assert reopen(streets_dbf) == before == list(streets)


def test_append_adds_a_record_and_gives_its_ruid(streets_dbf, streets):
    ruid = streets.append({"street": "Новая", "house": "1", "flat": 5,
                           "amount": Decimal("10.10")})
    assert ruid == 6
    assert len(streets) == 7
    added = reopen(streets_dbf)[6]
    assert added == {"_": "", "street": "Новая", "house": "1", "flat": 5,
                     "amount": Decimal("10.10"), "paid": ""}
    assert streets.append({}) == 7


def test_edits_by_hand_and_a_stale_edit(streets):
    first = streets.edit(0)
    first["house"] = "13"
    first.cancel()
    assert streets[0]["house"] == "12"
    for call in [lambda: first.__setitem__("house", "x"), lambda: first["house"], first.post,
                 first.cancel]:
        with pytest.raises(RuntimeError):
            call()
    # A later edit ends an earlier one that was not posted, which can then write nothing.
    earlier = streets.edit(2)
    later = streets.edit(3)
    with pytest.raises(RuntimeError):
        earlier["house"] = "wrong record"
    later["house"] = "9а"
    assert later.post() == 3
    assert [r["house"] for r in streets][2:4] == ["101", "9а"]


def test_an_edit_begun_through_another_handle_on_the_view_ends_this_one(streets_dbf):
    registry = morvex.Registry()
    registry.add("streets", view_xml(streets_dbf))
    mine, other = registry.find("streets"), registry.find("streets")
    edit = mine.edit(0)
    with other.edit(1) as record:
        record["house"] = "3"
    with pytest.raises(RuntimeError):
        edit["house"] = "wrong record"
    assert [r["house"] for r in mine][:2] == ["12", "3"]


@pytest.mark.parametrize("field, value, error", [
    ("nope", "x", morvex.Error),
    ("house", True, TypeError),
    ("house", object(), TypeError),
    ("house", b"bytes", TypeError),
    ("house", "漢字", morvex.Error),  # the table names the character its page lacks
    ("house", float("nan"), ValueError),
    ("house", Decimal("Infinity"), ValueError),
    (7, "x", TypeError),
])
def test_bad_values_and_fields_fail_and_leave_the_record_as_it_was(streets_dbf, streets, field,
                                                                  value, error):
    with pytest.raises(error):
        with streets.edit(0) as record:
            record[field] = value
    assert not record.open
    assert reopen(streets_dbf)[0]["house"] == "12"


@pytest.mark.parametrize("index", [6, -7, 100])
def test_an_edit_outside_the_records_is_an_index_error(streets, index):
    with pytest.raises(IndexError):
        streets.edit(index)
    # The view goes on working.
    with streets.edit(-1) as record:
        record["house"] = "2"
    assert streets[5]["house"] == "2"


def test_a_post_that_fails_cancels_the_edit_and_keeps_the_file(streets_dbf, streets):
    with open(streets_dbf, "rb+") as other_writer:
        fcntl.flock(other_writer, fcntl.LOCK_EX)
        with pytest.raises(morvex.Error) as failure:
            with streets.edit(0) as record:
                record["house"] = "99"
        assert str(failure.value).startswith("TDBFTable.PostChanges: Не удалось открыть файл")
        assert not record.open
        # By hand, a failed post leaves the record in edit to be posted again.
        edit = streets.edit(0)
        edit["house"] = "98"
        with pytest.raises(morvex.Error):
            edit.post()
        assert edit.open
    assert edit.post() == 0
    assert reopen(streets_dbf)[0]["house"] == "98"


def test_a_view_that_takes_no_new_records_says_so(streets_dbf):
    view = morvex.open(view_xml(streets_dbf))
    with pytest.raises(morvex.Error, match="не найден базовый Morvex"):
        view.append({"street": "x"})
    assert len(view) == 6
