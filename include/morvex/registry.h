// The process's registry of named views.
//
// One registry serves the whole process: every view looks up in it the views that definitions
// name (the "based-on" attribute, the view behind an adapter table), and every client reaches
// the same object, here through MorvexFactory() or from C through MorvexGetFactory
// (morvex/morvex_com.h). A client that wants a definition to stand on a view of its own
// registers that view here under the name the definition gives, before the definition is
// opened:
//   MorvexFactory()->RegisterMX(u"streets", my_view.Get(), false);  // an open view
//   MorvexFactory()->AddMXXmlDef(u"streets", element.Get(), false); // opened on first use
//
// Creating the class MorvexFactory (CLASS_MorvexFactory, "MX.MorvexFactory") gives a new,
// separate registry instead, which views do not consult.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "morvex/com.h"
#include "morvex/export.h"
#include "morvex/interfaces.h"
#include "morvex/xml.h"

namespace morvex {

// The process's registry, as an added reference; every call gives the same object, which lives
// until the process ends. It is used from one thread at a time, as the views that consult it.
MORVEX_API TComPtr<IMorvexFactory> MorvexFactory();

// One view of a views file, the file that fills a registry (mxview --registry):
//   <views>
//     <view name="streets" remote="0"><morvex class="MX.Morvex">...</morvex></view>
//   </views>
struct TViewsFileEntry {
  // "@name", required.
  std::u16string Name;
  // "@remote", false when absent.
  bool Remote = false;
  // The view element's first child element, in the loaded document: file names in it resolve
  // against the file's folder.
  TComPtr<IXmlNode> Definition;
};

// The views of the file `file_name` (Windows-1251), in file order, ready for AddMXXmlDef;
// nothing is registered. Fails as LoadDOMDocument with kMaxDefinitionFileSize (morvex/xml.h)
// for a file that cannot be read, is too large or is no XML,
// with "Файл \"<file>\" не является списком представлений <views>" when its root element is
// not "views", and as NodeOrDie for a view without "@name" or without a definition.
MORVEX_API std::vector<TViewsFileEntry> ReadViewsFile(std::string_view file_name);

}  // namespace morvex
