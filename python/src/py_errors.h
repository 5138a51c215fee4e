// Failures as Python sees them: morvex.Error for the library's, Python's own exceptions for
// misuse from Python.
#pragma once

#include <Python.h>

#include "morvex/errors.h"

namespace morvex::python {

// The class morvex.Error (a subclass of Exception), made once.
PyObject* ErrorType();
// Raises morvex.Error with the failure's message (in Unicode) and its code as error.code.
void SetError(const EMorvexError& e);
// Sets the Python error for the exception being handled, for code that Python calls without
// pybind11 in between: morvex.Error for a failure of the library, the error itself for a
// Python error, the matching Python exception for pybind11's, RuntimeError for the rest.
void SetPythonError();

}  // namespace morvex::python
