/*
 * Turns paths and texts from Python into definitions, opens views from them and fills the
 * library's factory with named views. Definitions to be registered go through AddDefinition, which
 * compares them with the Given map before touching the factory. That map is shared by the whole
 * process and must stay in step with the factory. The functions that change both change the
 * factory first, so a throw from it leaves the map as it was.
 */
#include "py_registry.h"

#include <map>
#include <string>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/registry.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "py_text.h"

namespace morvex::python {

namespace py = pybind11;

namespace {

// A file name as the library takes it. A NUL would cut the name short on its way to the
// file system, so it is refused as Python's own open() refuses it.
std::string FileName(const py::handle& path) {
  py::object name = py::module_::import("os").attr("fspath")(path);
  if (!PyUnicode_Check(name.ptr())) throw py::type_error("a path is a str or an os.PathLike");
  std::string file = PyToWin1251(name.ptr());
  if (file.find('\0') != std::string::npos)
    throw py::value_error("embedded null character in path");
  return file;
}

TComPtr<IXmlNode> DefinitionOfText(const py::handle& text) {
  TComPtr<IXmlNode> root = CreateDOMDocument(PyToWin1251(text.ptr()))->DocumentElement();
  if (!root) throw EMorvexError(u8"Текст не содержит определения"_w.data());
  return root;
}

TComPtr<IXmlNode> DefinitionOfFile(const py::handle& path) {
  const std::string file = FileName(path);
  TComPtr<IXmlNode> root = LoadDOMDocument(file, kMaxDefinitionFileSize)->DocumentElement();
  if (!root) throw EMorvexError(Format(u8"Файл \"%s\" не содержит определения"_w, {file}));
  return root;
}

struct TGiven {
  // The definition's folder and text; empty for an open view.
  std::string Definition;
  bool Remote = false;
};

// What the module gave the registry, by name.
std::map<std::u16string, TGiven>& Given() {
  static std::map<std::u16string, TGiven> given;
  return given;
}

void AddDefinition(const std::u16string& name, IXmlNode* definition, bool remote) {
  // The same XML from two folders counts as two definitions. The newline keeps the parts apart, so
  // folder "a" with text "bc" differs from "ab" with "c".
  const std::string text = definition->OwnerDocument()->BaseFolder() + '\n' + definition->Xml();
  auto it = Given().find(name);
  if (it != Given().end() && it->second.Definition == text && it->second.Remote == remote) return;
  MorvexFactory()->AddMXXmlDef(name, definition, remote);
  // Recorded only once the factory has taken the definition; after a throw, a second try must not
  // pass for a repeat.
  Given()[name] = TGiven{text, remote};
}

}  // namespace

TPyView OpenFile(const py::handle& path) { return TPyView(OpenViewFile(FileName(path))); }

TPyView OpenText(const py::handle& text) {
  // The temporary that owns the root lives to the end of the full expression, so the raw pointer
  // stays valid throughout CreateView.
  return TPyView(CreateView(DefinitionOfText(text).Get()));
}

void RegistryAddFile(const py::handle& name, const py::handle& path, bool remote) {
  AddDefinition(PyToWide(name.ptr()), DefinitionOfFile(path).Get(), remote);
}

void RegistryAddText(const py::handle& name, const py::handle& text, bool remote) {
  AddDefinition(PyToWide(name.ptr()), DefinitionOfText(text).Get(), remote);
}

void RegistryLoad(const py::handle& path) {
  for (const TViewsFileEntry& view : ReadViewsFile(FileName(path)))
    AddDefinition(view.Name, view.Definition.Get(), view.Remote);
}

void RegistryRegister(const py::handle& name, TPyView& view, bool remote) {
  const std::u16string key = PyToWide(name.ptr());
  TComPtr<IInterface> found;
  // IsOpenMX is asked first, so that Find does not open a view from its definition merely to
  // compare it.
  if (MorvexFactory()->IsOpenMX(key) && MorvexFactory()->Find(key, found) &&
      Supports<IMorvex>(found) == view.MxPtr() && MorvexFactory()->IsRemote(key) == remote)
    return;
  MorvexFactory()->RegisterMX(key, view.MxPtr().Get(), remote);
  // The name now stands for an open view. A definition still remembered for it would make adding
  // that definition again look like a repeat and do nothing.
  Given().erase(key);
}

py::object RegistryFind(const py::handle& name) {
  TComPtr<IInterface> found;
  if (!MorvexFactory()->Find(PyToWide(name.ptr()), found)) return py::none();
  return py::cast(TPyView(Supports<IMorvex>(found)));
}

void RegistryRemove(const py::handle& name) {
  const std::u16string key = PyToWide(name.ptr());
  MorvexFactory()->UnRegisterMX(key);
  Given().erase(key);
}

void RegistryClear(bool keep_remote) {
  MorvexFactory()->Clear(!keep_remote);
  // erase returns the next entry, so the loop never steps on from an erased one. With keep_remote,
  // entries whose Remote is true stay; without it the map ends up empty.
  for (auto it = Given().begin(); it != Given().end();)
    it = !keep_remote || !it->second.Remote ? Given().erase(it) : std::next(it);
}

bool RegistryIsOpen(const py::handle& name) {
  return MorvexFactory()->IsOpenMX(PyToWide(name.ptr()));
}

bool RegistryIsRemote(const py::handle& name) {
  return MorvexFactory()->IsRemote(PyToWide(name.ptr()));
}

}  // namespace morvex::python
