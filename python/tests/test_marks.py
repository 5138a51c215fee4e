"""Record marks: a set of ruids, and the view that lists only them."""

import pytest

from test_filter_sort_find import FLAT_10


def test_marks_are_a_set_of_ruids(streets):
    marks = streets.marks
    assert len(marks) == 0 and set(marks) == set()
    marks.add(4)
    marks.add("1")
    marks.add(4)
    assert len(marks) == 2
    assert list(marks) == [1, 4]  # in list order
    assert 4 in marks and "4" in marks and 0 not in marks
    assert 99 not in marks and None not in marks and True not in marks
    assert marks == {1, 4} and marks | {0} == {0, 1, 4}
    marks.discard(1)
    marks.discard(1)
    marks.discard(99)
    assert set(marks) == {4}
    with pytest.raises(KeyError):
        marks.remove(2)
    with pytest.raises(KeyError):
        marks.add(99)
    with pytest.raises(TypeError):
        marks.add(1.5)
    marks.clear()
    assert len(streets.marks) == 0


def test_mark_all_and_invert_work_on_the_listed_records(streets):
    streets.lim = FLAT_10
    streets.marks.mark_all()
    assert set(streets.marks) == {1, 2, 3, 4}
    streets.marks.invert()
    assert len(streets.marks) == 0
    streets.marks |= {0, 5}
    streets.refresh()
    # Marked records pass every limit.
    assert [streets.ruid(i) for i in range(len(streets))] == [0, 1, 2, 3, 4, 5]


def test_only_marked_lists_the_marked_records_and_gives_the_list_back(streets):
    streets.sort = '<sort><cmp class="MX.StrCmp" field="house"/></sort>'
    order = [streets.ruid(i) for i in range(len(streets))]
    streets.marks.update({3, 0, 2})
    streets.only_marked = True
    assert streets.only_marked
    assert [r["house"] for r in streets] == ["101", "12", "9"]
    streets.only_marked = False
    assert [streets.ruid(i) for i in range(len(streets))] == order


def test_marking_a_record_the_view_does_not_list(streets):
    streets.lim = FLAT_10
    streets.marks.add(0)
    assert 0 in streets.marks and len(streets.marks) == 1
    assert list(streets.marks) == []  # not listed until the view filters anew
    streets.refresh()
    assert list(streets.marks) == [0]
