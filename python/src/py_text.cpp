/*
 * Converts between Windows-1251 bytes and Python strings through two lookup tables, both filled
 * from the library's kWin1251High, so that reading and writing agree. Win1251ToPy returns a new
 * reference, or null with the Python error set, while the functions that read a str throw
 * py::error_already_set. All of them need the interpreter's lock.
 */
#include "py_text.h"

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>

#include "morvex/text.h"

namespace morvex::python {

namespace {

namespace py = pybind11;

// Windows-1251 byte -> UTF-16 code unit.
const std::array<char16_t, 256>& WideChars() {
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 0x80; ++b) t[b] = static_cast<char16_t>(b);
    for (int b = 0x80; b < 0x100; ++b) t[b] = detail::kWin1251High[b - 0x80];
    return t;
  }();
  return table;
}

// Code point -> Windows-1251 byte for the code points below kNarrowLimit; 0 for none (U+0000
// is the only character that maps to the byte 0, and it is told apart by itself).
constexpr char32_t kNarrowLimit = 0x2200;
const std::array<uint8_t, kNarrowLimit>& NarrowBytes() {
  static const std::array<uint8_t, kNarrowLimit> table = [] {
    std::array<uint8_t, kNarrowLimit> t{};
    for (int b = 1; b < 0x80; ++b) t[b] = static_cast<uint8_t>(b);
    // The code units index the array unchecked, so every entry of kWin1251High must lie below
    // kNarrowLimit. U+0410, for instance, gets the byte 0xC0.
    for (int b = 0x80; b < 0x100; ++b) t[detail::kWin1251High[b - 0x80]] = static_cast<uint8_t>(b);
    return t;
  }();
  return table;
}

[[noreturn]] void RaiseUnencodable(PyObject* text, Py_ssize_t at) {
  PyObject* error = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", "windows-1251", text,
                                          at, at + 1, "the character has no Windows-1251 form");
  // When the exception object cannot be made, Python has already set an error for that, and the
  // throw below carries it instead.
  if (error) {
    PyErr_SetObject(PyExc_UnicodeEncodeError, error);
    Py_DECREF(error);
  }
  throw py::error_already_set();
}

}  // namespace

PyObject* Win1251ToPy(std::string_view text) {
  unsigned char any = 0;  // a loop without exits, which the compiler vectorises
  for (char c : text) any |= static_cast<unsigned char>(c);
  // The bytes were OR-ed together, so a result below 0x80 means pure ASCII, which needs no table.
  // An empty text takes this path as well.
  if (any < 0x80)
    return PyUnicode_FromKindAndData(PyUnicode_1BYTE_KIND, text.data(),
                                     static_cast<Py_ssize_t>(text.size()));
  // Reused between calls: values are converted one at a time, under the interpreter's lock.
  static std::u16string wide;
  wide.resize(text.size());
  const std::array<char16_t, 256>& chars = WideChars();
  for (size_t i = 0; i < text.size(); ++i) wide[i] = chars[static_cast<uint8_t>(text[i])];
  // Python copies the characters, so the next call may overwrite the buffer.
  return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, wide.data(),
                                   static_cast<Py_ssize_t>(wide.size()));
}

std::string PyToWin1251(PyObject* text) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "expected a str, not %s", Py_TYPE(text)->tp_name);
    throw py::error_already_set();
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  const std::array<uint8_t, kNarrowLimit>& bytes = NarrowBytes();
  // A str holds one unit per character, whatever its kind, so the result has exactly n bytes. They
  // start as zeros, which is why U+0000 can be skipped in the loop.
  std::string out(static_cast<size_t>(n), '\0');
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c == 0) continue;
    // The limit is tested first because it guards the index. Lone surrogates lie above it and are
    // refused here too.
    if (c >= kNarrowLimit || bytes[c] == 0) RaiseUnencodable(text, i);
    out[static_cast<size_t>(i)] = static_cast<char>(bytes[c]);
  }
  return out;
}

// The detour through Windows-1251 is what refuses characters outside it; PyToUtf16 keeps them.
std::u16string PyToWide(PyObject* text) { return Win1251ToWide(PyToWin1251(text)); }

std::u16string PyToUtf16(PyObject* text) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "expected a str, not %s", Py_TYPE(text)->tp_name);
    throw py::error_already_set();
  }
  Py_ssize_t size = 0;
  // The UTF-8 form is cached in the str object and belongs to it, so it is not freed here. A lone
  // surrogate makes the call fail.
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (!utf8) throw py::error_already_set();
  return Utf8ToWide(std::string_view(utf8, static_cast<size_t>(size)));
}

}  // namespace morvex::python
