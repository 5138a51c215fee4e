/*
 * Turns C++ failures into the Python error indicator. SetPythonError sorts the exception in flight
 * and hands the library's own to SetError, which builds a morvex.Error, first replacing a server's
 * XML answer inside the message by its readable text. Both only set the indicator, so the caller
 * still has to return its failure value to Python. They need the interpreter's lock.
 */
#include "py_errors.h"

#include <pybind11/pybind11.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace morvex::python {

namespace py = pybind11;

namespace {

// The text of an XML element's content with its entities and character references resolved.
std::string XmlText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An '&' with no ';' after it is copied as an ordinary character.
    const size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out += text[i];
      continue;
    }
    // Unknown names stay as written, and so do hexadecimal references and numbers above 127, which
    // do not fit one UTF-8 byte: "&#65;" gives "A", while "&#1071;" is kept. The ';' stops atoi.
    const std::string_view name = text.substr(i + 1, end - i - 1);
    if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "amp")
      out += '&';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (const int c = name.size() > 1 && name[0] == '#' ? std::atoi(name.data() + 1) : 0;
             c > 0 && c < 128)
      out += static_cast<char>(c);
    else
      out += text.substr(i, end - i + 1);
    // Going on after the ';' resolves each entity once: "&amp;lt;" gives "&lt;", not "<".
    i = end;
  }
  return out;
}

// A failure that quotes a server's "-ERR" answer, <error><code>N</code><message>M</message>
// </error>: the message with the answer's XML in place of M, and M; `server` empty otherwise.
std::string ReadableMessage(const std::string& message, std::string& server) {
  const size_t xml = message.find("<?xml"), start = message.find("<message>"),
               stop = message.find("</message>"), end = message.find("</error>");
  // All four marks must be there in this order; otherwise the message is returned untouched and
  // `server` stays empty.
  if (xml == std::string::npos || start == std::string::npos || stop == std::string::npos ||
      end == std::string::npos || !(xml < start && start < stop && stop < end))
    return message;
  // 9 is the length of "<message>" and the 8 below that of "</error>".
  // "Failed:\r\n<?xml?><error><message>a &lt; b</message></error>." becomes "Failed: a < b.", with
  // "a < b" in `server`.
  server = XmlText(std::string_view(message).substr(start + 9, stop - start - 9));
  size_t before = xml;
  while (before > 0 && (message[before - 1] == '\r' || message[before - 1] == '\n')) --before;
  return message.substr(0, before) + " " + server + message.substr(end + 8);
}

}  // namespace

PyObject* ErrorType() {
  // The static owns the class for the life of the process; callers get a borrowed reference and
  // must not release it.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "morvex.Error",
      "A failure of the library. str(error) is the library's message; error.code its number "
      "(0 unless the library gives one): for a failure a server answered, the server's code "
      "(mxserve's 9 and 10: nothing was done, the call may be made again; 11: the outcome of "
      "an edit is unknown). error.server_message is then the server's own message, which "
      "str(error) shows in place of the server's answer; None otherwise.",
      PyExc_Exception, nullptr);
  if (!type) throw py::error_already_set();
  return type;
}

void SetError(const EMorvexError& e) {
  std::string server;
  const std::string message = ReadableMessage(e.MessageUtf8(), server);
  // The instance is made before it is raised so that code and server_message can be set on it.
  py::object error = py::reinterpret_borrow<py::object>(ErrorType())(message);
  error.attr("code") = e.Code();
  // An answer whose message is empty gives None too.
  error.attr("server_message") = server.empty() ? py::none() : py::object(py::str(server));
  PyErr_SetObject(ErrorType(), error.ptr());
}

void SetPythonError() {
  try {
    try {
      // Rethrows the exception being handled, so this must run inside a catch block; with none in
      // flight the process terminates. pybind11's exceptions derive from std::exception and so
      // have to be caught before it.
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
