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

#include "morvex/com.h"
#include "morvex/export.h"
#include "morvex/interfaces.h"

namespace morvex {

// The process's registry, as an added reference; every call gives the same object, which lives
// until the process ends. It is used from one thread at a time, as the views that consult it.
MORVEX_API TComPtr<IMorvexFactory> MorvexFactory();

}  // namespace morvex
