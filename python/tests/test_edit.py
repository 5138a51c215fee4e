"""Editing and appending records of a dBASE file."""

import fcntl
import subprocess
from decimal import Decimal

import pytest

import morvex
from conftest import MXVIEW, view_xml, write_dbf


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


@pytest.mark.parametrize("field, value, code", [
    ("flat", 10**30, morvex.VALUE_TOO_WIDE),
    ("flat", 12345, morvex.VALUE_TOO_WIDE),
    ("amount", Decimal("123456789.5"), morvex.VALUE_TOO_WIDE),
    ("flat", "abc", morvex.VALUE_OF_WRONG_TYPE),
    ("paid", "2024-13-01", morvex.VALUE_OF_WRONG_TYPE),
    ("street", "«Мира»", morvex.CHAR_NOT_IN_CODE_PAGE),  # no «» in code page 866
    ("street", "Rīga", morvex.CHAR_NOT_IN_CODE_PAGE),
])
def test_a_value_the_dbase_field_refuses_fails_as_in_mxview(streets_dbf, streets, field, value,
                                                             code):
    before = streets_dbf.read_bytes()
    with pytest.raises(morvex.Error) as failure:
        with streets.edit(0) as record:
            record[field] = value
    assert failure.value.code == code
    with pytest.raises(morvex.Error) as appending:
        streets.append({"house": "1", field: value})
    assert str(appending.value) == str(failure.value)
    assert streets_dbf.read_bytes() == before
    definition = streets_dbf.with_name("view.xml")
    definition.write_text(view_xml(streets_dbf), encoding="utf-8")
    run = subprocess.run([MXVIEW, "--rec", "0", "--set", f"{field}={value}", str(definition)],
                         capture_output=True, text=True)
    assert run.returncode == 1
    assert str(failure.value) + "\n" in run.stderr
    assert streets_dbf.read_bytes() == before


@pytest.mark.parametrize("field, value, read", [
    ("amount", Decimal("12.345"), Decimal("12.35")),
    ("amount", 2.675, Decimal("2.68")),
    ("amount", -7, Decimal("-7.00")),
    ("flat", Decimal("43.5"), 44),
    ("paid", "05.03.2024", "20240305"),
    ("paid", "2024-03-05", "20240305"),
])
def test_values_are_written_in_their_fields_form(streets_dbf, streets, field, value, read):
    with streets.edit(0) as record:
        record[field] = value
    stored = reopen(streets_dbf)[0][field]
    assert (stored, type(stored)) == (read, type(read))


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
