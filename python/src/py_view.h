// The view as the Python module sees it: the records by position, read as dicts or tuples of
// typed values, the limit and sort texts, look-ups, marks by "ruid" and one edit at a time.
// The package's View (morvex/__init__.py) is the Pythonic face over it.
//
// Everything runs under the interpreter's lock, which is never released: the library's objects
// are used by one thread at a time, and Python threads that share a view take turns.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morvex/interfaces.h"
#include "py_values.h"

namespace morvex::python {

namespace py = pybind11;

// A field as rows are read: its identifier, kind and name (an interned str). A kind the view
// cannot tell yet (a remote table learns it from the values it fetches) is asked again after
// each value read, until the view tells it.
struct TViewField {
  TFieldId Id = 0;
  TFieldKind Kind = TFieldKind::Text;
  bool KindKnown = true;
  py::object Name;
};

class TPyView {
 public:
  explicit TPyView(TComPtr<IMorvex> mx);

  IMorvex& Mx() { return *FMx; }
  const TComPtr<IMorvex>& MxPtr() const { return FMx; }

  int32_t Count() { return FMx->RecordCount(); }
  // The names of the fields, in field order; a base field named like an own field is left
  // out, as the view's look-up by name never reaches it.
  py::list FieldNames();
  // The view's fields (none: every field) or the ones named, in the order given, with the
  // kinds the view tells now. An unknown name fails with the view's message.
  std::vector<TViewField> Fields(const py::handle& names);

  // The record at position `pos` (0..Count()-1, IndexError otherwise) as a dict in field order
  // or as a tuple of the given fields.
  py::object Record(int32_t pos);
  py::object Row(int32_t pos, std::vector<TViewField>& fields);
  // Every listed record's values of the fields: one list per field.
  py::list Columns(const py::handle& names);

  // The position of the record whose field holds the key (the view's RecIdByKey), or None
  // when none does or the record it finds is not listed.
  py::object Find(const py::handle& field, const py::handle& key);
  // The "ruid" of the record at `pos`: an int when it is a decimal integer, else a str; None
  // when the record has none.
  py::object Ruid(int32_t pos);

  // Marks, by "ruid" (an int or a str). A "ruid" that names no record raises KeyError where
  // a mark is to be set, and is simply unmarked where a mark is asked for.
  bool IsMarked(const py::handle& ruid);
  void SetMarked(const py::handle& ruid, bool marked);
  int32_t MarkedCount() { return FMarks->MarkedCount(); }
  // The "ruid"s of the marked listed records, in list order.
  py::list MarkedRuids();
  IMorvex2& Marks() { return *FMarks; }

  // One edit at a time: Edit puts the record at `pos` in edit (New a new record) and gives the
  // edit's number, dropping first an edit of the view that was not posted; the other calls
  // take that number and fail with RuntimeError once the edit is over (posted, cancelled, or
  // replaced by a later one, also one begun through another handle on the same view), so that
  // a stale handle never writes into another record.
  uint64_t Edit(int32_t pos);
  uint64_t New();
  void SetValue(uint64_t edit, const py::handle& field, const py::handle& value);
  py::object GetValue(uint64_t edit, const py::handle& field);
  // Posts the record and gives its "ruid". A failed post leaves the record in edit, so that
  // it may be posted again or cancelled.
  py::object Post(uint64_t edit);
  void Cancel(uint64_t edit);
  bool EditOpen(uint64_t edit);
  // Asks the view's tables to go online again (a remote table is offline after a failed call).
  void Online();

 private:
  TRecId RecAt(int32_t pos);
  // The record that a "ruid" names (any record of the view's tables), if any.
  std::optional<TRecId> RecByRuid(const py::handle& ruid);
  py::object RuidOf(TRecId rec);
  PyObject* Value(TRecId rec, TViewField& field) {
    if (!field.KindKnown) return LearnValue(rec, field);
    return FReader.Read(*FMx, rec, field.Id, field.Kind);
  }
  PyObject* LearnValue(TRecId rec, TViewField& field);
  void CheckEdit(uint64_t edit);
  uint64_t Begin(TRecId rec);
  TFieldId FieldId(const py::handle& name);
  TViewField MakeField(TFieldId id);

  TComPtr<IMorvex> FMx;
  TComPtr<IMorvex2> FMarks;
  TComPtr<IMorvexFieldKinds> FKinds;
  std::vector<TViewField> FFields;
  TValueReader FReader;
  std::string FRuidText;
  std::string FLearnText;
  uint64_t FEdit = 0;
  bool FEditOpen = false;
  TRecId FEditRec = mxEditRecNone;
};

// An iterator over a view's records from position 0, as dicts (no fields given) or as tuples
// of the given fields; the number of records is asked anew at every step, as a list's is. A
// type of its own rather than a bound class, so that each step is one plain call.
pybind11::object MakeRowIterator(pybind11::object view,
                                 std::optional<std::vector<TViewField>> fields);

}  // namespace morvex::python
