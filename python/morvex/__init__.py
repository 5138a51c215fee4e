"""Record-oriented views over dBASE files, XML documents, other views and remote tables.

    import morvex
    streets = morvex.open("examples/first_view.xml")
    for record in streets:                  # dicts in field order, typed values
        print(record["street"], record["flat"])
    streets.lim = '<lim><limit class="MX.IntLimit" field="flat" min="20"/></lim>'
    with streets.edit(0) as record:         # posted on leaving, cancelled on an exception
        record["house"] = "2б"

Values: a numeric dBASE field without decimal places (and a remote integer) is an int, one with
places (and a remote currency) a decimal.Decimal, anything else a str; a missing value is None.
Texts cross as str; the library keeps them in Windows-1251, and a character outside it is
refused rather than written as "?": in a value written into a field by the table, which names
the character in its morvex.Error (a dBASE file in code page 866 refuses what that page lacks
too), anywhere else with UnicodeEncodeError. Failures of the library raise morvex.Error with the
library's message; error.code is the failure's code, for a value that a table refuses to store
one of VALUE_TOO_WIDE, VALUE_OF_WRONG_TYPE and CHAR_NOT_IN_CODE_PAGE.

The library's objects are used by one thread at a time: the module never lets go of the
interpreter's lock while it calls them, so Python threads sharing a view take turns.
"""

import builtins
import csv
import operator
import os
from collections.abc import MutableSet

from . import _morvex
from ._morvex import CHAR_NOT_IN_CODE_PAGE, VALUE_OF_WRONG_TYPE, VALUE_TOO_WIDE, Error

__all__ = ["CHAR_NOT_IN_CODE_PAGE", "Edit", "Error", "Marks", "Registry", "VALUE_OF_WRONG_TYPE",
           "VALUE_TOO_WIDE", "View", "install_mapped_file_guard", "open"]
__version__ = _morvex.__version__


def install_mapped_file_guard():
    """Makes a data file that another program cuts shorter while a view reads it end the
    process with the message 'Файл "..." стал короче, пока его читали' on stderr (exit status
    1), as mxview does, instead of the signal SIGBUS. Either way the process cannot go on:
    the read that met the missing bytes cannot be resumed. Installs a SIGBUS handler for the
    whole process; call it once, if at all."""
    _morvex.install_mapped_file_guard()


def _is_text(definition):
    return isinstance(definition, str) and definition.lstrip().startswith("<")


def open(definition, registry=None):  # noqa: A001 - the module's verb, as in builtins.open
    """The view that a definition describes.

    `definition` is the path of a definition file (str or os.PathLike; file names in the
    definition resolve against its folder) or the definition's XML text (a str starting with
    "<"; file names resolve against the working folder). `registry` may name a views file
    (<views><view name=".." remote="0|1">...</view></views>, as mxview --registry reads it)
    whose views are added to the process's registry first, so that the definition can stand
    on them with based-on="name"; a Registry changes nothing, since every view consults the
    process's one registry.
    """
    if registry is not None and not isinstance(registry, Registry):
        Registry().load(registry)
    if _is_text(definition):
        return View(_morvex.open_text(definition))
    return View(_morvex.open_file(definition))


class View:
    """A view's records, filtered by its limits and ordered by its comparators.

    len(view) is the number of listed records; view[i] (negative from the end, slices too)
    and iteration give records as dicts of field name to value, in field order.
    """

    __slots__ = ("_core", "__weakref__")

    def __init__(self, core):
        """Made by morvex.open and Registry.find."""
        if not isinstance(core, _morvex._View):
            raise TypeError("views are made by morvex.open() and Registry.find()")
        self._core = core

    def __len__(self):
        return self._core.count()

    def __iter__(self):
        return iter(self._core)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self._core.record(i) for i in range(*index.indices(len(self)))]
        return self._core.record(self._position(index))

    def __repr__(self):
        return f"<morvex.View: {len(self)} records, fields {self.fields}>"

    def _position(self, index):
        index = operator.index(index)
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("record position out of range")
        return index

    @property
    def fields(self):
        """The field names (lower case), in field order."""
        return self._core.fields()

    def rows(self, fields=None):
        """An iterator over the records as tuples of the given fields' values (default: every
        field), each record read as the iterator reaches it; it goes through the records once
        (list(view.rows()) keeps them)."""
        return self._core.rows(None if fields is None else list(fields))

    def find(self, field, value):
        """The position of the record whose `field` holds `value`, or None.

        The view's key index on the field answers when it has one, else the listed records are
        compared in order; numbers compare as numbers (the stored "12.50" is Decimal("12.5")).
        "ruid" finds the record of that key; a record that is not listed has no position.
        """
        return self._core.find(field, value)

    def ruid(self, index):
        """The record's unique key in its table ("ruid"): an int, or a str for a key that is
        no number."""
        return self._core.ruid(self._position(index))

    @property
    def lim(self):
        """The limit text, "<lim>...</lim>" ("" for none). Setting it filters anew."""
        return self._core.get_lim()

    @lim.setter
    def lim(self, text):
        self._core.set_lim(text)

    @property
    def sort(self):
        """The sort text, "<sort>...</sort>" ("" for none). Setting it orders anew."""
        return self._core.get_sort()

    @sort.setter
    def sort(self, text):
        self._core.set_sort(text)

    def select(self, lim="", sort=""):
        """Sets the limit and the sort text together, as setting `lim` and then `sort` does; a
        view filtered by its server asks it once for both, instead of once for each."""
        self._core.set_lim_and_sort(lim, sort)

    def refresh(self):
        """Reads the tables anew, then filters and orders again."""
        self._core.refresh()

    @property
    def marks(self):
        """The marked records, as a set of their ruids. Setting it marks exactly the ruids
        given."""
        return Marks(self._core)

    @marks.setter
    def marks(self, ruids):
        if isinstance(ruids, Marks) and ruids._core is self._core:
            return  # view.marks |= {...} has changed the marks already
        ruids = list(ruids)
        self._core.clear_marks()
        Marks(self._core).update(ruids)

    @property
    def only_marked(self):
        """Whether the view lists only its marked records."""
        return self._core.get_only_marked()

    @only_marked.setter
    def only_marked(self, on):
        self._core.set_only_marked(bool(on))

    def edit(self, index):
        """Puts the record at `index` in edit; see Edit. Starting an edit drops one that was
        not posted (also one whose post failed)."""
        return Edit(self._core, self._core.edit(self._position(index)))

    def online(self):
        """Asks the view's tables to go online again. A remote table whose server call failed
        is offline: it makes no call, and reading a record it has not loaded raises, until this
        (or the cancel of an edit)."""
        self._core.online()

    def append(self, values):
        """Adds a record with the values of the mapping `values` (field name to value) and
        gives its ruid. The view takes new records into its table (can-add-rec="1") or hands
        them to its base view."""
        edit = Edit(self._core, self._core.new())
        with edit:
            edit.update(values)
        return edit.ruid

    def to_pandas(self, fields=None, decimals="decimal"):
        """The records as a pandas.DataFrame, one column per field (default: every field),
        typed by the fields' kinds: integers as int64 (Int64 where a value is missing),
        decimal numbers as Decimal objects, or with decimals="float" as float64 (NaN where a
        value is missing), everything else as objects."""
        if decimals not in ("decimal", "float"):
            raise ValueError(f'decimals is "decimal" or "float", not {decimals!r}')
        try:
            import pandas
        except ImportError as e:
            raise ImportError("to_pandas needs pandas (Debian: python3-pandas)") from e
        names = self.fields if fields is None else list(fields)
        picked = None if fields is None else names
        columns = self._core.columns(picked)
        as_float = decimals == "float"
        arrays = (_frame_column(values, kind, as_float)
                  for values, kind in zip(columns, self._core.kinds(picked)))
        frame = pandas.DataFrame(dict(enumerate(arrays)), columns=range(len(names)), copy=False)
        frame.columns = names
        return frame

    def to_csv(self, path_or_file, fields=None):
        """Writes the records as CSV (RFC 4180 with LF line ends, a header row): the given
        fields (default: every field); a missing value is an empty cell. `path_or_file` is a
        path (the file is written in UTF-8) or a text file object opened with newline=""
        (sys.stdout, io.StringIO(), ...), which is left open."""
        names = self.fields if fields is None else list(fields)
        if hasattr(path_or_file, "write"):
            _write_csv(path_or_file, names, self.rows(names))
            return
        with builtins.open(path_or_file, "w", encoding="utf-8", newline="") as out:
            _write_csv(out, names, self.rows(names))


def _write_csv(out, names, rows):
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(names)
    writer.writerows(rows)


_INTEGER = 1  # the kinds of fields of integers and of decimal numbers
_DECIMAL = 2


def _frame_column(values, kind, decimals_as_float):
    """A column of to_pandas: integers as int64 (nullable Int64 when some are missing),
    decimals as float64 when asked (NaN for a missing one), all else as objects (str,
    Decimal, None), built without pandas guessing at every value."""
    import numpy
    import pandas

    try:
        if kind == _INTEGER:
            if None in values:
                return pandas.array(values, dtype="Int64")
            return numpy.array(values, dtype=numpy.int64)
        if kind == _DECIMAL and decimals_as_float:
            return numpy.array([numpy.nan if v is None else float(v) for v in values],
                               dtype=numpy.float64)
    except (TypeError, ValueError, OverflowError):
        pass  # a value beyond 64 bits, or a text the field should not hold
    return numpy.fromiter(values, dtype=object, count=len(values))


class Marks(MutableSet):
    """The marks of a view, as a set of ruids (ints, or strs for keys that are no number).

    Marked records always pass the view's limits. add() of a ruid that names no record raises
    KeyError; a record marked while it is not listed counts in len() and shows in iteration
    once a refresh lists it.
    """

    __slots__ = ("_core",)

    def __init__(self, core):
        self._core = core

    def __contains__(self, ruid):
        return isinstance(ruid, (int, str)) and not isinstance(ruid, bool) and \
            self._core.is_marked(ruid)

    def __iter__(self):
        return iter(self._core.marked_ruids())

    def __len__(self):
        return self._core.marked_count()

    def __repr__(self):
        return f"<morvex.Marks {set(self)!r}>"

    @classmethod
    def _from_iterable(cls, ruids):
        # What the set operators (|, &, -, ^) give: a plain set, not marks of a view.
        return set(ruids)

    def add(self, ruid):
        self._core.set_marked(ruid, True)

    def discard(self, ruid):
        if ruid in self:
            self._core.set_marked(ruid, False)

    def clear(self):
        self._core.clear_marks()

    def update(self, ruids):
        """Marks every ruid of the iterable."""
        for ruid in ruids:
            self.add(ruid)

    def mark_all(self):
        """Marks exactly the listed records."""
        self._core.mark_all()

    def invert(self):
        """Toggles the mark of every listed record."""
        self._core.invert_marks()


class Edit:
    """One record in edit: edit[field] = value changes a field, edit[field] reads it.

    Used in a with block, the record is posted on leaving it and cancelled when the block
    raises (or when the post itself fails); post() and cancel() end it by hand. After the end,
    or once another edit of the view has begun, every call raises RuntimeError.
    Values: str, int, decimal.Decimal, float, or None to empty a field.
    """

    __slots__ = ("_core", "_edit", "ruid")

    def __init__(self, core, edit):
        self._core = core
        self._edit = edit
        self.ruid = None  # the posted record's ruid

    def __setitem__(self, field, value):
        self._core.set_value(self._edit, field, value)

    def __getitem__(self, field):
        return self._core.get_value(self._edit, field)

    def update(self, values):
        """Sets every field of the mapping `values`."""
        for field, value in values.items():
            self[field] = value

    @property
    def open(self):
        """Whether the edit is still going on."""
        return self._core.edit_open(self._edit)

    def post(self):
        """Writes the record and gives its ruid. On failure the record stays in edit."""
        self.ruid = self._core.post(self._edit)
        return self.ruid

    def cancel(self):
        """Drops the changes."""
        self._core.cancel(self._edit)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if not self.open:
            return False
        if exc_type is not None:
            self.cancel()
            return False
        try:
            self.post()
        except BaseException:
            if self.open:
                self.cancel()
            raise
        return False


class Registry:
    """The process's registry of named views, which definitions name in based-on="name".

    Every Registry is a handle on the same registry. Giving a name the definition it has
    already (the same file, or the same text) changes nothing; another one under a name taken
    fails with the library's message.
    """

    __slots__ = ()

    def add(self, name, definition, remote=False):
        """Registers a definition (a path or an XML text, as for open) under `name`; the view
        is opened when first needed. `remote` is the client's mark, which clear() honours."""
        if _is_text(definition):
            _morvex.registry_add_text(name, definition, bool(remote))
        else:
            _morvex.registry_add_file(name, definition, bool(remote))

    def register(self, name, view, remote=False):
        """Registers an open View under `name`."""
        if not isinstance(view, View):
            raise TypeError("register takes a morvex.View")
        _morvex.registry_register(name, view._core, bool(remote))

    def load(self, path):
        """Adds every view of a views file, as mxview --registry does."""
        _morvex.registry_load(os.fspath(path))

    def find(self, name):
        """The View registered under `name` (opened on first use), or None."""
        core = _morvex.registry_find(name)
        return None if core is None else View(core)

    def remove(self, name):
        """Forgets the name (nothing for an unknown one); its view lives on where it is used."""
        _morvex.registry_remove(name)

    def clear(self, keep_remote=False):
        """Forgets every name, or with keep_remote only those not marked remote."""
        _morvex.registry_clear(bool(keep_remote))

    def is_open(self, name):
        """Whether the name is registered with an open view."""
        return _morvex.registry_is_open(name)

    def is_remote(self, name):
        """The name's remote mark; an unknown name raises Error."""
        return _morvex.registry_is_remote(name)
