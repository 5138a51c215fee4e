"""Failures: the library's messages as morvex.Error, bad input of every kind, and a view that
goes on working after them."""

import subprocess
import sys

import pytest

import morvex
from conftest import view_xml, write_dbf


def test_error_is_an_exception_with_the_librarys_message_in_unicode(streets):
    assert issubclass(morvex.Error, Exception) and morvex.Error.__module__ == "morvex"
    with pytest.raises(morvex.Error) as failure:
        streets.find("улица", "x")
    assert str(failure.value) == 'TMorvex.FieldIdByName: Не могу найти поле "улица"'
    assert failure.value.code == 0


@pytest.mark.parametrize("definition, message", [
    ("<morvex", "Текст не является документом XML: строка 1"),
    ('<morvex class="MX.Nothing"/>', 'Неизвестный класс "MX.Nothing" в определении'),
    ("<morvex/>", "Неизвестный класс"),
    ('<morvex class="MX.Morvex"><tabel/></morvex>', 'Неизвестный тег "tabel"'),
    ('<morvex class="MX.Morvex"><lim/><LIM/></morvex>', 'Тег "lim" повторяется'),
    ('<morvex class="MX.Morvex"><table class="MX.DBFTable" file="/nonexistent.dbf"/></morvex>',
     'Не могу открыть файл "/nonexistent.dbf"'),
    ('<morvex class="MX.Morvex"><table class="MX.DBFTable"/></morvex>',
     'Не найден узел "@file"'),
    ('<morvex class="MX.Morvex" based-on="nobody"/>', "Не нашли nobody"),
    ('<morvex class="MX.IntLimit"/>', "Нет атрибута"),
    ('<morvex class="MX.MorvexFactory"/>', "Определение не задаёт представление"),
    ("/nonexistent/view.xml", 'Не могу открыть файл "/nonexistent/view.xml"'),
])
def test_bad_definitions_fail_with_the_librarys_message(definition, message):
    with pytest.raises(morvex.Error) as failure:
        morvex.open(definition)
    assert message in str(failure.value)


@pytest.mark.parametrize("definition, error", [
    (None, TypeError),
    (42, TypeError),
    ("view\0.xml", ValueError),
    ('<morvex class="MX.Morvex" x="漢"/>', UnicodeEncodeError),
])
def test_definitions_that_are_no_text_or_path_fail_in_python(definition, error):
    with pytest.raises(error):
        morvex.open(definition)


def test_a_dbase_file_that_is_no_dbase_file(tmp_path):
    (tmp_path / "short.dbf").write_bytes(b"\x03abc")
    with pytest.raises(morvex.Error, match="меньше размера ожидаемого малого dbf-заголовка"):
        morvex.open(view_xml(tmp_path / "short.dbf"))


@pytest.mark.parametrize("attribute, text, message", [
    ("lim", "<lim>", "Текст не является документом XML"),
    ("lim", '<lim><limit class="MX.NoLimit"/></lim>', 'Неизвестный класс "MX.NoLimit"'),
    ("lim", '<lim><limit class="MX.IntLimit" field="nope" min="1"/></lim>', '"nope"'),
    ("lim", '<lim><limit class="MX.IntLimit" field="flat" min="x"/></lim>', "x"),
    ("sort", "<sort><cmp", "Текст не является документом XML"),
    ("sort", '<sort><cmp class="MX.StrCmp" field="nope"/></sort>', '"nope"'),
])
def test_bad_limit_and_sort_texts_fail_and_the_view_goes_on(streets, attribute, text, message):
    with pytest.raises(morvex.Error) as failure:
        setattr(streets, attribute, text)
    assert message in str(failure.value)
    # The view is left without limits or comparators and still reads, filters and edits.
    assert len(streets) == 6
    streets.lim = '<lim><limit class="MX.IntLimit" field="flat" min="10"/></lim>'
    assert len(streets) == 4
    with streets.edit(0) as record:
        record["house"] = "2в"
    assert streets[0]["house"] == "2в"


@pytest.mark.parametrize("call", [
    lambda v: v.find(None, 1),
    lambda v: v.find("flat", object()),
    lambda v: v.find("flat", True),
    lambda v: v.rows("street"),
    lambda v: v.rows(["street", "nope"]),
    lambda v: v.rows([1]),
    lambda v: v.to_pandas(["nope"]),
    lambda v: v.ruid(6),
    lambda v: v.ruid("0"),
    lambda v: v.marks.add(None),
    lambda v: v.marks.add("漢"),
    lambda v: setattr(v, "lim", 5),
    lambda v: setattr(v, "sort", b"<sort/>"),
    lambda v: v.edit(None),
    lambda v: v.edit(2**63),
    lambda v: v.append(["street"]),
    lambda v: v.append({"nope": 1}),
    lambda v: morvex.View(v),
])
def test_wrong_calls_raise_and_leave_the_view_working(streets, call):
    with pytest.raises((morvex.Error, TypeError, ValueError, IndexError, KeyError,
                        AttributeError, OverflowError)):
        call(streets)
    assert [r["house"] for r in streets] == ["12", "2а", "101", "9", "7/1", "1"]
    assert streets.append({"house": "new"}) == 6


def test_only_marked_with_a_mark_the_list_does_not_hold_fails_and_the_view_goes_on(streets):
    streets.lim = '<lim><limit class="MX.IntLimit" field="flat" min="10"/></lim>'
    streets.marks.add(0)  # not listed until the view filters anew
    with pytest.raises(morvex.Error, match=r"отмеченной записи \(ruid 0\) нет в списке"):
        streets.only_marked = True
    streets.only_marked = False
    streets.refresh()
    streets.only_marked = True
    assert [r["house"] for r in streets] == ["12"]


def test_a_file_cut_shorter_while_it_is_read_ends_the_process_with_a_message(tmp_path):
    # Pages of the mapping behind the new end are gone: the file spans several.
    path = write_dbf(tmp_path / "long.dbf", "field NAME C 100\n" + "record x\n" * 1000)
    script = f"""
import os, morvex
morvex.install_mapped_file_guard()
view = morvex.open({view_xml(path)!r})
os.truncate({str(path)!r}, 200)
print(len(list(view)))
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert (run.returncode, run.stdout) == (1, "")
    assert f'Файл "{path}" стал короче, пока его читали' in run.stderr
