// TMorvexFactory: the registry of named views. A client registers an open view, or only the
// definition of one, which the registry opens on the first Find.
#pragma once

#include <string>
#include <vector>

#include "foundation/containers.h"
#include "morvex/interfaces.h"
#include "morvex/registry.h"
#include "morvex/xml.h"

namespace morvex {

struct TMorvexFactoryItem {
  TComPtr<IMorvex> Mx;         // empty while only the definition is known
  TComPtr<IXmlNode> MXXmlDef;  // the definition element, may be empty
  bool IsRemote = false;       // the client's mark
};

// Names are Windows-1251 texts compared byte-wise and case-sensitively.
using TStrMorvexFactoryItemHash = THash<std::string, TMorvexFactoryItem, TOrdinalTextCompare>;

class TMorvexFactory : public TInterfacedObject, public IMorvexFactory {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;
  virtual const char* ClassName() const { return "TMorvexFactory"; }

  void RegisterMX(const std::u16string& MorvexName, IInterface* mx, bool IsRemote) override;
  void UnRegisterMX(const std::u16string& MorvexName) override;
  void Clear(bool IsRemote) override;
  // Opening a view may find other views (its base, the source of its table, a dictionary); a
  // name that is being opened already closes a circle, which fails with
  // "<class>.Find: представления ссылаются друг на друга по кругу: a -> b -> a", every entry on
  // it left unopened.
  bool Find(const std::u16string& MorvexName, TComPtr<IInterface>& mx) override;
  void AddMXXmlDef(const std::u16string& MorvexName, IInterface* MXXmlDef, bool IsRemote) override;
  bool IsOpenMX(const std::u16string& MorvexName) override;
  bool IsRemote(const std::u16string& MorvexName) override;

 private:
  TStrMorvexFactoryItemHash FItems;
  // The names whose views are being opened, the outermost first.
  std::vector<std::string> FOpening;
};

// Finds `name` in the process's registry as a view, opening it on demand; empty when the
// registry has no such name.
TComPtr<IMorvex> FindRegisteredMorvex(const std::u16string& name);

}  // namespace morvex
