/*
 * Turns a C++ exception into the pending Python error. SetPythonError rethrows the exception in
 * flight and sorts it by type, passing the library's own failures to SetError, which raises an
 * instance of the one class that ErrorType makes on first use.
 */
#include "py_errors.h"

#include <pybind11/pybind11.h>

#include <exception>
#include <new>

namespace morvex::python {

namespace py = pybind11;

PyObject* ErrorType() {
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "morvex.Error",
      "A failure of the library. str(error) is the library's message; error.code its number "
      "(0 unless the library gives one).",
      PyExc_Exception, nullptr);
  if (!type) throw py::error_already_set();
  return type;
}

void SetError(const EMorvexError& e) {
  py::object error = py::reinterpret_borrow<py::object>(ErrorType())(e.MessageUtf8());
  error.attr("code") = e.Code();
  PyErr_SetObject(ErrorType(), error.ptr());
}

void SetPythonError() {
  try {
    try {
      // Rethrows the exception being handled, so this must run inside a catch block: with none in
      // flight the program terminates. The std::exception handler comes last because bad_alloc and
      // pybind11's exceptions derive from it.
      throw;
    } catch (const EMorvexError& e) {
      SetError(e);
    } catch (py::error_already_set& e) {
      e.restore();
    } catch (const py::builtin_exception& e) {
      e.set_error();
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  } catch (...) {
    // Making the error failed in turn (out of memory): that failure is the error now.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "unknown failure");
  }
}

}  // namespace morvex::python
