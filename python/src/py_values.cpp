/*
 * Converts field values both ways. TValueReader fetches a field as text and makes an int, a
 * Decimal or a str of it by the field's kind, falling back to str when the text does not have the
 * expected form. ValueToWrite and KeyToFind turn a Python object into a TVariant and share the
 * type check, but differ in how they pass texts and fractions. The reader reuses its buffers from
 * call to call, so one reader serves one call at a time.
 */
#include "py_values.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "py_text.h"

namespace morvex::python {

namespace py = pybind11;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of an optional sign and decimal digits; false for anything else.
bool IsInteger(std::string_view text) {
  size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Refuses both the empty text and a sign standing alone.
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (!IsDigit(text[i])) return false;
  return true;
}

// An optional sign, digits with at most one point or comma, at least one digit.
bool IsDecimalText(std::string_view text) {
  // Accepts "-1,5", "5." and ",5"; refuses ".", "1.2.3" and exponents such as "1e5".
  size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool digit = false, mark = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      digit = true;
    } else if ((text[i] == '.' || text[i] == ',') && !mark) {
      mark = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Up to 18 digits fit an int64_t whatever they are.
constexpr size_t kShortDigits = 18;

// The text must have passed IsInteger: the first character is read unchecked and the rest is taken
// for digits.
PyObject* Integer(std::string_view text, std::string& buffer) {
  const bool negative = text[0] == '-';
  const std::string_view digits = text.substr(text[0] == '-' || text[0] == '+' ? 1 : 0);
  if (digits.size() <= kShortDigits) {
    int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return PyLong_FromLongLong(negative ? -value : value);
  }
  // PyLong_FromString needs a terminating zero, which a string_view does not promise, hence the
  // copy.
  buffer.assign(text);
  return PyLong_FromString(buffer.c_str(), nullptr, 10);
}

[[noreturn]] void Raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw py::error_already_set();
}

void CheckWritable(py::handle value, const char* what) {
  // Must come before the int test, since bool is a subclass of int and would pass it.
  if (PyBool_Check(value.ptr()))
    Raise(PyExc_TypeError, "a bool has no text form here: give the field its text ('T', '1', ...)");
  if (!PyLong_Check(value.ptr()) && !PyFloat_Check(value.ptr()) && !IsDecimal(value) &&
      !PyUnicode_Check(value.ptr()))
    throw py::type_error(std::string(what) +
                         " takes str, int, decimal.Decimal, float or None, not " +
                         Py_TYPE(value.ptr())->tp_name);
}

// The int's value when it fits an int32_t.
bool SmallInt(py::handle value, int32_t& out) {
  // For an int beyond 64 bits the call returns -1 and sets `overflow` without raising, so -1 is an
  // error only when Python has one pending.
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(v);
  return true;
}

// A Decimal (or a float, through its shortest repr) as plain digits with a point.
std::string PlainNumberText(py::handle value) {
  py::module_ decimal = py::module_::import("decimal");
  // The repr turns the float 0.1 into Decimal("0.1") instead of its long binary expansion.
  py::object number = IsDecimal(value) ? py::reinterpret_borrow<py::object>(value)
                                       : decimal.attr("Decimal")(py::repr(value));
  if (!number.attr("is_finite")().cast<bool>()) Raise(PyExc_ValueError, "the number is not finite");
  // The format "f" writes exponents out: Decimal("1E+3") gives "1000" and 1e-07 gives "0.0000001".
  return py::str(py::module_::import("builtins").attr("format")(number, "f")).cast<std::string>();
}

}  // namespace

bool IsDecimal(py::handle value) {
  // Kept for the life of the process, as the decimal module is.
  static PyObject* type =
      py::object(py::module_::import("decimal").attr("Decimal")).release().ptr();
  // Instances of subclasses of Decimal count as well.
  return PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(type));
}

TValueReader::TValueReader() : FDecimalType(py::module_::import("decimal").attr("Decimal")) {}

PyObject* TValueReader::Read(IMorvex& mx, TRecId rec, TFieldId fld, TFieldKind kind) {
  // A false result reads as None. The text stays in FText only until the next Read.
  if (!mx.GetFieldValue(rec, fld, vtString, &FText)) Py_RETURN_NONE;
  return Typed(FText, kind);
}

PyObject* TValueReader::Typed(std::string_view text, TFieldKind kind) {
  // Text fields are settled first so that an empty text stays "" for them, while for the other
  // kinds it becomes None.
  if (kind == TFieldKind::Text) return Win1251ToPy(text);
  if (text.empty()) Py_RETURN_NONE;
  if (kind == TFieldKind::Integer && IsInteger(text)) return Integer(text, FDigits);
  if (kind == TFieldKind::Decimal && IsDecimalText(text)) return Decimal(text);
  // A text that does not fit its kind is shown as it stands: "12a" in an integer field comes out
  // as the str "12a".
  return Win1251ToPy(text);
}

PyObject* TValueReader::Decimal(std::string_view text) {
  // The comma becomes a point because Decimal accepts no other mark. Trailing zeros survive:
  // "12,50" gives Decimal("12.50").
  FDigits.assign(text);
  for (char& c : FDigits)
    if (c == ',') c = '.';
  py::object digits = py::reinterpret_steal<py::object>(
      PyUnicode_FromStringAndSize(FDigits.data(), static_cast<Py_ssize_t>(FDigits.size())));
  if (!digits) throw py::error_already_set();
  return PyObject_CallOneArg(FDecimalType.ptr(), digits.ptr());
}

TVariant ValueToWrite(py::handle value) {
  if (value.is_none()) return TVariant::Null();
  CheckWritable(value, "a field");
  // Characters outside Windows-1251 are kept here, leaving it to the table to refuse them, whereas
  // KeyToFind raises for them at once.
  if (PyUnicode_Check(value.ptr())) return TextToStore(PyToUtf16(value.ptr()));
  if (PyLong_Check(value.ptr())) {
    int32_t small;
    if (SmallInt(value, small)) return TVariant(small);
    // An int beyond 32 bits travels as decimal text: 3000000000 is passed as "3000000000".
    return TVariant(py::str(value).cast<std::string>());
  }
  return TVariant(PlainNumberText(value));
}

TVariant KeyToFind(py::handle value) {
  if (value.is_none()) return TVariant::Null();
  CheckWritable(value, "a key");
  if (PyUnicode_Check(value.ptr())) return TVariant(PyToWin1251(value.ptr()));
  if (PyLong_Check(value.ptr())) {
    int32_t small;
    if (SmallInt(value, small)) return TVariant(small);
    return TVariant(py::str(value).cast<std::string>());
  }
  // A float key stays a double, whereas ValueToWrite sends a float as text.
  if (PyFloat_Check(value.ptr())) return TVariant(PyFloat_AsDouble(value.ptr()));
  // A Decimal with at most four places is exact as a currency; others go as the nearest double.
  py::object scaled = py::reinterpret_borrow<py::object>(value) * py::int_(TCurrency::kScale);
  // Infinities and NaN skip this block, as converting them to an int would raise.
  if (scaled.attr("is_finite")().cast<bool>()) {
    py::int_ raw(scaled);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(raw.ptr(), &overflow);
    // The int conversion cuts off any fraction, so equality proves that nothing was lost. With a
    // scale of 10000, Decimal("12.5") gives 125000 and goes as a currency; Decimal("1.23456")
    // gives 12345.6, which differs from 12345, and goes as a double.
    if (!overflow && raw.equal(scaled)) return TVariant(TCurrency::FromRaw(v));
  }
  const double nearest = PyFloat_AsDouble(value.ptr());
  // -1.0 is also a valid key, so only a pending Python error marks a failure.
  if (nearest == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return TVariant(nearest);
}

}  // namespace morvex::python
