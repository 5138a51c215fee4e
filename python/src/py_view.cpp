/*
 * Serves the records of one view to Python. A position becomes a record identifier, and Value
 * reads each field through FReader, or through LearnValue while the field's kind is still unknown;
 * the results fill dicts, tuples or column lists. Look-ups and marks go the other way, from a key
 * or "ruid" to a record. Edits are numbered by Begin, and the calls that use an edit check its
 * number first. FReader and the text buffers are shared by these calls, so they rely on one thread
 * at a time.
 */
#include "py_view.h"

#include <set>
#include <string>

#include "morvex/text.h"
#include "py_errors.h"
#include "py_text.h"

namespace morvex::python {

namespace {

// Takes over a new reference. A null means that a Python error is already set, which goes on as a
// C++ exception.
py::object Steal(PyObject* p) {
  if (!p) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(p);
}

// Long reads look at Ctrl-C every so many records.
constexpr int32_t kSignalCheckEvery = 4096;

}  // namespace

// The members are initialised in the order the class declares them, FMx first, so the two look-ups
// must ask FMx: the parameter `mx` is already moved from.
TPyView::TPyView(TComPtr<IMorvex> mx)
    : FMx(std::move(mx)),
      FMarks(Supports<IMorvex2>(FMx)),
      FKinds(Supports<IMorvexFieldKinds>(FMx)) {
  if (!FMarks) throw py::type_error("the object is no view with marks (IMorvex2)");
  // A base field named like an own field is hidden by it, as the view finds fields by name.
  std::set<std::u16string> names;
  for (int32_t i = 0, n = FMx->FieldCount(); i < n; ++i) {
    const TFieldId id = FMx->FieldIdByIdx(i);
    // insert tells whether the name is new, so the first field of a name wins: fields a, b, a give
    // the two entries a, b.
    if (names.insert(FMx->FieldName(id)).second) FFields.push_back(MakeField(id));
  }
}

// KindKnown can be false only when FKinds is set. LearnValue and Fields call FKinds without a test
// and rely on this. Without FKinds the kind stays Text and counts as known.
TViewField TPyView::MakeField(TFieldId id) {
  TViewField field;
  field.Id = id;
  field.KindKnown = !FKinds || FKinds->GetFieldKind(id, field.Kind);
  if (!field.KindKnown) field.Kind = TFieldKind::Text;
  // A "ruid" reads as Ruid() gives it: an int when it is one (a text otherwise stays text).
  if (id == mxfRecName) field.Kind = TFieldKind::Integer, field.KindKnown = true;
  PyObject* name = Win1251ToPy(WideToWin1251(FMx->FieldName(id)));
  if (!name) throw py::error_already_set();
  // Interning may replace the object `name` points to, so the reference is taken over only
  // afterwards. The str then serves as the key in each dict that Record makes.
  PyUnicode_InternInPlace(&name);
  field.Name = py::reinterpret_steal<py::object>(name);
  return field;
}

TFieldId TPyView::FieldId(const py::handle& name) {
  return FMx->FieldIdByName(PyToWide(name.ptr()));
}

py::list TPyView::FieldNames() {
  py::list names;
  for (const TViewField& f : FFields) names.append(f.Name);
  return names;
}

// For None the caller gets a copy of FFields. Kinds found by the loop stay in FFields for later
// calls, while those learned by reading rows from the copy stay in the copy.
std::vector<TViewField> TPyView::Fields(const py::handle& names) {
  if (names.is_none()) {
    // A kind the view could not tell when the view was opened may be known by now.
    for (TViewField& f : FFields)
      if (!f.KindKnown && FKinds->GetFieldKind(f.Id, f.Kind)) f.KindKnown = true;
    return FFields;
  }
  // A str can be iterated too: "abc" would be taken as the three names a, b and c.
  if (PyUnicode_Check(names.ptr()))
    throw py::type_error("fields are given as a list of names, not as one str");
  std::vector<TViewField> fields;
  for (py::handle name : names) fields.push_back(MakeField(FieldId(name)));
  return fields;
}

// A negative position is refused here, not counted from the end as Python lists do.
TRecId TPyView::RecAt(int32_t pos) {
  if (pos < 0 || pos >= FMx->RecordCount()) throw py::index_error("record position out of range");
  return FMx->RecIdByIdx(pos);
}

PyObject* TPyView::LearnValue(TRecId rec, TViewField& field) {
  // The text first: reading it is what lets the view learn the kind.
  if (!FMx->GetFieldValue(rec, field.Id, vtString, &FLearnText)) Py_RETURN_NONE;
  field.KindKnown = FKinds->GetFieldKind(field.Id, field.Kind);
  if (field.KindKnown) return FReader.Typed(FLearnText, field.Kind);
  // The failed call may have written to Kind, so Text is put back. KindKnown stays false, and the
  // next value read asks again.
  field.Kind = TFieldKind::Text;
  // Nothing but empty values so far (a remote null), which are no value of any kind.
  if (FLearnText.empty()) Py_RETURN_NONE;
  return FReader.Typed(FLearnText, TFieldKind::Text);
}

py::object TPyView::Record(int32_t pos) {
  const TRecId rec = RecAt(pos);
  py::object record = Steal(PyDict_New());
  // The fields are taken by reference, so that a kind learned in one record serves the next ones.
  for (TViewField& f : FFields) {
    py::object value = Steal(Value(rec, f));
    if (PyDict_SetItem(record.ptr(), f.Name.ptr(), value.ptr()) < 0) throw py::error_already_set();
  }
  return record;
}

py::object TPyView::Row(int32_t pos, std::vector<TViewField>& fields) {
  const TRecId rec = RecAt(pos);
  py::object row = Steal(PyTuple_New(static_cast<Py_ssize_t>(fields.size())));
  // PyTuple_SET_ITEM takes over the reference, hence release(). If a read throws midway, the slots
  // not yet filled are null, which the tuple's deallocation accepts.
  for (size_t k = 0; k < fields.size(); ++k)
    PyTuple_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(k),
                     Steal(Value(rec, fields[k])).release().ptr());
  return row;
}

py::list TPyView::Columns(const py::handle& names) {
  std::vector<TViewField> fields = Fields(names);
  // The count sizes the lists and bounds the loop, so that each slot is filled before a list is
  // handed out.
  const int32_t count = FMx->RecordCount();
  std::vector<py::object> columns;
  for (size_t k = 0; k < fields.size(); ++k) columns.push_back(Steal(PyList_New(count)));
  for (int32_t pos = 0; pos < count; ++pos) {
    // Checked at positions 0, 4096, 8192 and so on. An exception from the signal handler ends the
    // read and drops the partly filled columns.
    if (pos % kSignalCheckEvery == 0 && PyErr_CheckSignals() < 0) throw py::error_already_set();
    const TRecId rec = FMx->RecIdByIdx(pos);
    for (size_t k = 0; k < fields.size(); ++k)
      PyList_SET_ITEM(columns[k].ptr(), pos, Steal(Value(rec, fields[k])).release().ptr());
  }
  py::list result;
  for (py::object& column : columns) result.append(column);
  return result;
}

py::object TPyView::Find(const py::handle& field, const py::handle& key) {
  const TFieldId fld = FieldId(field);
  const TRecId rec = FMx->RecIdByKey(fld, KeyToFind(key));
  int32_t pos;
  // RecIdByKey answers mxEditRecNew when no record has the key; GetRecIdxById fails for a record
  // that is not listed. Both give None.
  if (rec == mxEditRecNew || !FMx->GetRecIdxById(rec, pos)) return py::none();
  return py::int_(pos);
}

// Typed as an Integer field: the text "42" gives the int 42, while "A1" stays a str.
py::object TPyView::RuidOf(TRecId rec) {
  if (!FMx->GetFieldValue(rec, mxfRecName, vtString, &FRuidText)) return py::none();
  return Steal(FReader.Typed(FRuidText, TFieldKind::Integer));
}

py::object TPyView::Ruid(int32_t pos) { return RuidOf(RecAt(pos)); }

std::optional<TRecId> TPyView::RecByRuid(const py::handle& ruid) {
  std::u16string key;
  // In Python bool is a kind of int, so it is shut out first; True would otherwise be looked up as
  // the text "True". An int is looked up by its decimal text, so 42 and "42" find the same record.
  if (PyLong_Check(ruid.ptr()) && !PyBool_Check(ruid.ptr()))
    key = Win1251ToWide(py::str(ruid).cast<std::string>());
  else if (PyUnicode_Check(ruid.ptr()))
    key = PyToWide(ruid.ptr());
  else
    throw py::type_error(std::string("a ruid is an int or a str, not ") +
                         Py_TYPE(ruid.ptr())->tp_name);
  TRecId rec;
  if (!FMx->GetRecIdByKey(mxfRecName, vtWideString, &key, rec)) return std::nullopt;
  return rec;
}

bool TPyView::IsMarked(const py::handle& ruid) {
  const std::optional<TRecId> rec = RecByRuid(ruid);
  return rec && FMarks->IsMarked(*rec);
}

void TPyView::SetMarked(const py::handle& ruid, bool marked) {
  const std::optional<TRecId> rec = RecByRuid(ruid);
  if (!rec) throw py::key_error(py::repr(ruid).cast<std::string>());
  // The view can only toggle here, so the present state is compared first; otherwise marking a
  // marked record would unmark it.
  if (FMarks->IsMarked(*rec) != marked) FMarks->ToggleMark(*rec);
}

py::list TPyView::MarkedRuids() {
  py::list ruids;
  if (FMarks->MarkedCount() == 0) return ruids;
  for (int32_t pos = 0, n = FMx->RecordCount(); pos < n; ++pos) {
    const TRecId rec = FMx->RecIdByIdx(pos);
    if (FMarks->IsMarked(rec)) ruids.append(RuidOf(rec));
  }
  return ruids;
}

// Needs both the latest number and an open edit. Once the view is seen with another record in
// edit, the flag is cleared for good, even if the view later returns to the first record.
bool TPyView::EditOpen(uint64_t edit) {
  // Another handle on the same view (Registry.find gives one per call) may have put another
  // record in edit.
  if (FEditOpen && FMx->CurEditRecId() != FEditRec) FEditOpen = false;
  return edit == FEdit && FEditOpen;
}

void TPyView::CheckEdit(uint64_t edit) {
  if (!EditOpen(edit))
    throw std::runtime_error("the edit is over: it was posted, cancelled or followed by another");
}

// RecAt runs before Begin, so a position out of range raises while an earlier edit is still
// untouched.
uint64_t TPyView::Edit(int32_t pos) { return Begin(RecAt(pos)); }

uint64_t TPyView::New() { return Begin(mxEditRecNew); }

// The flag falls first and rises only after EditRec succeeds, so a failure in between leaves no
// edit open. The new number makes older handles stale: after edit 3 is followed by 4, calls with 3
// fail in CheckEdit.
uint64_t TPyView::Begin(TRecId rec) {
  FEditOpen = false;
  // An edit that was not posted (a failed post leaves its record in edit) is dropped first.
  if (FMx->CurEditRecId() != mxEditRecNone) FMx->CancelChanges();
  FMx->EditRec(rec);
  FEditRec = rec;
  FEditOpen = true;
  return ++FEdit;
}

void TPyView::Online() {
  // A view without the event sender interface is left as it is, with no error.
  if (TComPtr<IMorvexEventSender> sender = Supports<IMorvexEventSender>(FMx)) sender->SetOffline(0);
}

void TPyView::SetValue(uint64_t edit, const py::handle& field, const py::handle& value) {
  CheckEdit(edit);
  const TFieldId fld = FieldId(field);
  FMx->SetFieldValue(fld, ValueToWrite(value));
}

py::object TPyView::GetValue(uint64_t edit, const py::handle& field) {
  CheckEdit(edit);
  TViewField f = MakeField(FieldId(field));
  return Steal(Value(FEditRec, f));
}

py::object TPyView::Post(uint64_t edit) {
  CheckEdit(edit);
  // If this throws, FEditOpen stays set and the same number may post again or cancel. The "ruid"
  // is read from the record returned, as FEditRec of a new record is only mxEditRecNew.
  const TRecId rec = FMx->PostChanges();
  FEditOpen = false;
  return RuidOf(rec);
}

void TPyView::Cancel(uint64_t edit) {
  CheckEdit(edit);
  // Cleared before the call, so the edit is over for its handle even if CancelChanges throws.
  FEditOpen = false;
  FMx->CancelChanges();
}

namespace {

// PyObject_New runs no constructors, so the members are plain: Fields is an owned pointer deleted
// in RowIteratorDealloc, and View stays valid only as long as Owner is held.
struct TRowIteratorObject {
  PyObject_HEAD PyObject* Owner;  // the view object, kept alive
  TPyView* View;
  std::optional<std::vector<TViewField>>* Fields;
  int32_t Pos;
};

// Called from the interpreter's C code, which no C++ exception may cross; each one is turned into
// a Python error here.
PyObject* RowIteratorNext(PyObject* self) {
  auto* it = reinterpret_cast<TRowIteratorObject*>(self);
  try {
    if (it->Pos >= it->View->Count()) return nullptr;  // no error set: the end
    // Advanced before the read, so after a failed record the next step goes on with the following
    // one.
    const int32_t pos = it->Pos++;
    return (*it->Fields ? it->View->Row(pos, **it->Fields) : it->View->Record(pos)).release().ptr();
  } catch (...) {
    SetPythonError();
    return nullptr;
  }
}

// The type is created at run time, so each instance holds a reference to it. It is fetched before
// the memory is freed and released last.
void RowIteratorDealloc(PyObject* self) {
  auto* it = reinterpret_cast<TRowIteratorObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  delete it->Fields;
  Py_XDECREF(it->Owner);
  type->tp_free(self);
  Py_DECREF(type);
}

PyTypeObject* RowIteratorType() {
  static PyType_Slot slots[] = {{Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
                                {Py_tp_iternext, reinterpret_cast<void*>(RowIteratorNext)},
                                {Py_tp_dealloc, reinterpret_cast<void*>(RowIteratorDealloc)},
                                {0, nullptr}};
  static PyType_Spec spec = {"morvex._RowIterator", sizeof(TRowIteratorObject), 0,
                             Py_TPFLAGS_DEFAULT, slots};
  static PyObject* type = PyType_FromSpec(&spec);
  if (!type) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

// `owned` frees the fields if making the type or the object fails. Once the object exists nothing
// may throw until its members are set, as deallocation reads Owner and Fields.
py::object MakeRowIterator(py::object view, std::optional<std::vector<TViewField>> fields) {
  TPyView* v = view.cast<TPyView*>();
  auto owned = std::make_unique<std::optional<std::vector<TViewField>>>(std::move(fields));
  PyTypeObject* type = RowIteratorType();
  auto* it = PyObject_New(TRowIteratorObject, type);
  if (!it) throw py::error_already_set();
  it->Owner = view.release().ptr();
  it->View = v;
  it->Fields = owned.release();
  it->Pos = 0;
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(it));
}

}  // namespace morvex::python
