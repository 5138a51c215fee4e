// Field values as Python objects, and Python objects as values to write or keys to look up.
//
// A value is read as the library's text (the fast form, into one reused buffer) and typed by
// its field's kind: an Integer field gives int, a Decimal field decimal.Decimal with the places
// as stored, any other field str; a missing value, and a number field holding no number, give
// None. A number field whose text is no number (a damaged file) gives the text as it stands.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "morvex/interfaces.h"
#include "morvex/variant.h"

namespace morvex::python {

class TValueReader {
 public:
  TValueReader();

  // A new reference to the value of field `fld` of record `rec`. Failures of the view pass
  // through as its exceptions.
  PyObject* Read(IMorvex& mx, TRecId rec, TFieldId fld, TFieldKind kind);
  // A new reference to `text` typed as `kind` (the rules above).
  PyObject* Typed(std::string_view text, TFieldKind kind);

 private:
  PyObject* Decimal(std::string_view text);

  std::string FText;
  std::string FDigits;
  pybind11::object FDecimalType;
};

// A value to write into a field: None empties it; int, decimal.Decimal, float and str are
// written as their text (numbers with a point as the decimal mark, never with an exponent), a
// str with every character (TextToStore), so that a table whose code page lacks one refuses
// it with its message. Raises TypeError for any other type (bool included: write its text)
// and ValueError for a number that is not finite.
TVariant ValueToWrite(pybind11::handle value);
// A key to look a record up by: numbers as numbers (a stored text such as "12.50" equals
// Decimal("12.5") and 12.5), texts as texts, None as null (which no value equals). Raises
// TypeError as ValueToWrite.
TVariant KeyToFind(pybind11::handle value);

// Whether `value` is a decimal.Decimal.
bool IsDecimal(pybind11::handle value);

}  // namespace morvex::python
