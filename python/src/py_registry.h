// Opening views from definitions, and the process's registry of named views as the Python
// module fills it.
//
// The registry remembers what it was given through the module, so that giving a name the same
// definition again (a notebook cell run twice) changes nothing, while another definition under
// a name already taken fails with the library's message.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "py_view.h"

namespace morvex::python {

// The view of a definition file (a path: str or os.PathLike) or of a definition text.
TPyView OpenFile(const pybind11::handle& path);
TPyView OpenText(const pybind11::handle& text);

void RegistryAddFile(const pybind11::handle& name, const pybind11::handle& path, bool remote);
void RegistryAddText(const pybind11::handle& name, const pybind11::handle& text, bool remote);
// Adds every view of a views file (<views><view name=".." remote="0|1">...</view></views>).
void RegistryLoad(const pybind11::handle& path);
// Registers an open view; the same view again under the same name changes nothing.
void RegistryRegister(const pybind11::handle& name, TPyView& view, bool remote);
// The view registered under the name (opened from its definition on first use), or None.
pybind11::object RegistryFind(const pybind11::handle& name);
void RegistryRemove(const pybind11::handle& name);
// Every name, or with keep_remote only those not marked remote.
void RegistryClear(bool keep_remote);
bool RegistryIsOpen(const pybind11::handle& name);
bool RegistryIsRemote(const pybind11::handle& name);

}  // namespace morvex::python
