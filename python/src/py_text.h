// Texts at the boundary between Python and the library: the library's narrow text is
// Windows-1251, Python's is Unicode. Reading converts every byte (the library's own table);
// writing refuses what Windows-1251 cannot hold, since a '?' in its place would change a value,
// a field name or a definition without a word.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

namespace morvex::python {

// A new Python str of the Windows-1251 text.
PyObject* Win1251ToPy(std::string_view text);

// The Windows-1251 form of a Python str. Raises TypeError for anything but a str and
// UnicodeEncodeError (naming the character) for a character outside Windows-1251; both as
// pybind11::error_already_set.
std::string PyToWin1251(PyObject* text);
// As PyToWin1251, for the interfaces' wide texts.
std::u16string PyToWide(PyObject* text);
// The UTF-16 form of a Python str, every character kept (a value to store, which the table
// refuses when its code page lacks a character). Raises as PyToWin1251 for anything but a str
// and UnicodeEncodeError for a lone surrogate.
std::u16string PyToUtf16(PyObject* text);

}  // namespace morvex::python
