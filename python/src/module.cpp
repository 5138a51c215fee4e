// morvex._morvex: the extension under the package morvex (morvex/__init__.py), over the
// library's public interfaces. Failures of the library raise morvex.Error with the library's
// message; misuse from Python raises Python's own exceptions (TypeError, IndexError, ...).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "morvex/errors.h"
#include "morvex/mapped_files.h"
#include "morvex/version.h"
#include "py_errors.h"
#include "py_registry.h"
#include "py_text.h"
#include "py_view.h"

namespace py = pybind11;
using morvex::python::MakeRowIterator;
using morvex::python::TPyView;

namespace {

// None and the empty str both become an empty text. Anything else goes through PyToWide, which
// raises TypeError for a non-str and UnicodeEncodeError for a character that Windows-1251 lacks,
// so a filter or sort text never reaches the view with a '?' put in it.
std::u16string TextOrEmpty(const py::handle& text) {
  return text.is_none() ? std::u16string() : morvex::python::PyToWide(text.ptr());
}

}  // namespace

PYBIND11_MODULE(_morvex, m) {
  m.doc() = "The extension under the package morvex; use the package.";
  // ErrorType() lends its reference and keeps it in a static; reinterpret_borrow adds a second one
  // for the module. As the class is made here at the latest, a failure to make it fails the
  // import.
  m.add_object("Error", py::reinterpret_borrow<py::object>(morvex::python::ErrorType()));
  // Covers the functions bound through pybind11. A failure that is no EMorvexError leaves the
  // lambda again, and pybind11 passes it on to the next translator, so Python errors and standard
  // exceptions keep their usual mapping.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const morvex::EMorvexError& e) {
      morvex::python::SetError(e);
    }
  });
  m.attr("__version__") = morvex::MorvexVersion();
  // The codes of morvex.Error for a value that a table refuses to store.
  m.attr("VALUE_TOO_WIDE") = morvex::kValueTooWide;
  m.attr("VALUE_OF_WRONG_TYPE") = morvex::kValueOfWrongType;
  m.attr("CHAR_NOT_IN_CODE_PAGE") = morvex::kCharNotInCodePage;
  m.def("install_mapped_file_guard", [] { morvex::InstallMappedFileGuard(); });

  // No constructor is bound, so Python cannot build a _View itself; it gets one from the module's
  // functions, such as open_file and open_text.
  py::class_<TPyView>(m, "_View")
      .def("count", &TPyView::Count)
      .def("fields", &TPyView::FieldNames)
      .def("record", &TPyView::Record)
      .def("__iter__", [](py::object self) { return MakeRowIterator(self, std::nullopt); })
      .def(
          "rows",
          [](py::object self, const py::object& fields) {
            // The field list is resolved before the iterator is made, so whatever Fields throws is
            // raised by the call to rows() and not by the first step of the loop. The iterator is
            // given the Python object, not only the C++ view inside it.
            return MakeRowIterator(self, self.cast<TPyView&>().Fields(fields));
          },
          py::arg("fields") = py::none())
      .def("columns", &TPyView::Columns, py::arg("fields") = py::none())
      .def(
          "kinds",
          [](TPyView& v, const py::object& fields) {
            // The kinds cross as plain ints in the order of Fields, so the numbers of TFieldKind
            // are part of what Python callers see, and renumbering the enum changes their results.
            py::list kinds;
            for (const morvex::python::TViewField& f : v.Fields(fields))
              kinds.append(static_cast<int>(f.Kind));
            return kinds;
          },
          py::arg("fields") = py::none())
      .def("find", &TPyView::Find)
      .def("ruid", &TPyView::Ruid)
      .def("get_lim", [](TPyView& v) { return v.Mx().Get_LimXML(); })
      .def("set_lim", [](TPyView& v, const py::object& t) { v.Mx().Set_LimXML(TextOrEmpty(t)); })
      .def("get_sort", [](TPyView& v) { return v.Mx().Get_SortXML(); })
      .def("set_sort", [](TPyView& v, const py::object& t) { v.Mx().Set_SortXML(TextOrEmpty(t)); })
      .def("set_lim_and_sort",
           [](TPyView& v, const py::object& lim, const py::object& sort) {
             // A view that has IMorvexTexts takes both texts in one call; any other gets two
             // separate changes, the lim first.
             if (morvex::TComPtr<morvex::IMorvexTexts> texts =
                     morvex::Supports<morvex::IMorvexTexts>(v.MxPtr())) {
               // Both conversions end before the call starts, so a text that cannot be converted
               // raises with neither of the two set.
               texts->SetLimAndSortXML(TextOrEmpty(lim), TextOrEmpty(sort));
             } else {
               v.Mx().Set_LimXML(TextOrEmpty(lim));
               v.Mx().Set_SortXML(TextOrEmpty(sort));
             }
           })
      .def("refresh", [](TPyView& v) { v.Mx().Refresh(); })
      .def("is_marked", &TPyView::IsMarked)
      .def("set_marked", &TPyView::SetMarked)
      .def("marked_count", &TPyView::MarkedCount)
      .def("marked_ruids", &TPyView::MarkedRuids)
      .def("mark_all", [](TPyView& v) { v.Marks().MarkAll(); })
      .def("clear_marks", [](TPyView& v) { v.Marks().ClearAllMarks(); })
      .def("invert_marks", [](TPyView& v) { v.Marks().InverseAllMarks(); })
      .def("get_only_marked", [](TPyView& v) { return v.Marks().Get_ShowOnlyMarked(); })
      .def("set_only_marked", [](TPyView& v, bool on) { v.Marks().Set_ShowOnlyMarked(on); })
      .def("edit", &TPyView::Edit)
      .def("new", &TPyView::New)
      .def("set_value", &TPyView::SetValue)
      .def("get_value", &TPyView::GetValue)
      .def("post", &TPyView::Post)
      .def("cancel", &TPyView::Cancel)
      .def("edit_open", &TPyView::EditOpen)
      .def("online", &TPyView::Online);

  // These functions are bound without argument names or defaults: Python must pass every argument
  // by position, the flags remote and keep_remote included.
  m.def("open_file", &morvex::python::OpenFile);
  m.def("open_text", &morvex::python::OpenText);
  m.def("registry_add_file", &morvex::python::RegistryAddFile);
  m.def("registry_add_text", &morvex::python::RegistryAddText);
  m.def("registry_load", &morvex::python::RegistryLoad);
  m.def("registry_register", &morvex::python::RegistryRegister);
  m.def("registry_find", &morvex::python::RegistryFind);
  m.def("registry_remove", &morvex::python::RegistryRemove);
  m.def("registry_clear", &morvex::python::RegistryClear);
  m.def("registry_is_open", &morvex::python::RegistryIsOpen);
  m.def("registry_is_remote", &morvex::python::RegistryIsRemote);
}
