/*
 * Maps names to views and turns a stored definition into a view when it is first looked up. Each
 * entry point converts the name to Windows-1251 before touching the map. Opening a view can lead
 * back into Find for the views it refers to, so Find keeps a stack of the names in progress and
 * works on copies of entries. One registry serves the whole process and is reached through
 * MorvexFactory().
 */
#include "views/morvex_factory.h"

#include <algorithm>

#include "foundation/module_objects.h"
#include "foundation/registration.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/text.h"

MX_UNIT("UMorvexFactory");

namespace morvex {

MX_REGISTER_CLASS(MorvexFactory, TMorvexFactory);

bool TMorvexFactory::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexFactory>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
}

// An entry that has only a definition may receive its view here and keeps the definition, since
// the item is copied, changed and put back. A name that already has an open view is refused.
void TMorvexFactory::RegisterMX(const std::u16string& MorvexName, IInterface* mx, bool IsRemote) {
  std::string name = WideToWin1251(MorvexName);
  TMorvexFactoryItem item;
  bool exists = FItems.TryGet(name, item);
  MX_ASSERT_MSG(!exists || !item.Mx,
                std::string(ClassName()) + ".RegisterMX: Existed \"" + name + "\"");
  item.Mx = Supports<IMorvex>(mx);
  item.IsRemote = IsRemote;
  FItems.Put(name, std::move(item));
}

void TMorvexFactory::UnRegisterMX(const std::u16string& MorvexName) {
  FItems.Remove(WideToWin1251(MorvexName));
}

// True empties the whole registry, while false removes only the entries not marked remote.
void TMorvexFactory::Clear(bool IsRemote) {
  if (IsRemote) {
    FItems.Clear();
    return;
  }
  // Going backwards keeps the positions still to be visited valid after a removal. The key is
  // copied because the original lies in the entry being removed.
  for (int32_t i = FItems.Count() - 1; i >= 0; --i)
    if (!FItems[i].Value.IsRemote) FItems.Remove(std::string(FItems[i].Key));
}

bool TMorvexFactory::Find(const std::u16string& MorvexName, TComPtr<IInterface>& mx) {
  std::string name = WideToWin1251(MorvexName);
  // A copy: opening the view may look up (and open) other entries of the registry.
  TMorvexFactoryItem item;
  if (!FItems.TryGet(name, item)) {
    mx.Reset();
    return false;
  }
  if (!item.Mx) {
    MX_ASSERT(item.MXXmlDef);
    if (auto at = std::find(FOpening.begin(), FOpening.end(), name); at != FOpening.end()) {
      std::string cycle;
      // With FOpening holding x, a, b and a requested again, the text starts at a and becomes "a
      // -> b -> a"; x is not on the circle.
      for (; at != FOpening.end(); ++at) cycle += *at + " -> ";
      throw EMorvexError(Format(u8"%s.Find: представления ссылаются друг на друга по кругу: %s"_w,
                                {ClassName(), cycle + name}));
    }
    LogMsgFmt(0, u8"Открытие \"%s\""_w, {name});
    FOpening.push_back(name);
    // Takes the name off on a throw as well; otherwise a later Find after a failed opening would
    // report a circle. Nested openings finish first, so the last name is this one.
    struct TOpened {
      std::vector<std::string>& Names;
      ~TOpened() { Names.pop_back(); }
    } opened{FOpening};
    item.Mx = Supports<IMorvex>(OskanFactory().CreateFromNode(item.MXXmlDef.Get()));
    MX_ASSERT(item.Mx);
    TMorvexFactoryItem stored;
    // Opening may have changed the registry, so the entry is read again. A removed name is not put
    // back and a view registered meanwhile is not replaced, yet the caller still gets the view
    // opened here.
    if (FItems.TryGet(name, stored) && !stored.Mx) {
      stored.Mx = item.Mx;
      FItems.Put(name, std::move(stored));
    }
    LogMsgFmt(0, u8"\"%s\" успешно открыт"_w, {name});
  }
  mx = item.Mx;
  return true;
}

void TMorvexFactory::AddMXXmlDef(const std::u16string& MorvexName, IInterface* MXXmlDef,
                                 bool IsRemote) {
  std::string name = WideToWin1251(MorvexName);
  // Stricter than RegisterMX: an entry with only a definition is refused too.
  MX_ASSERT_MSG(!FItems.Exists(name),
                std::string(ClassName()) + ".AddMXXmlDef: Existed \"" + name + "\"");
  TMorvexFactoryItem item;
  item.MXXmlDef = Supports<IXmlNode>(MXXmlDef);
  item.IsRemote = IsRemote;
  FItems.Put(name, std::move(item));
}

// Only looks at the entry and does not open a view that is still a definition.
bool TMorvexFactory::IsOpenMX(const std::u16string& MorvexName) {
  TMorvexFactoryItem item;
  return FItems.TryGet(WideToWin1251(MorvexName), item) && item.Mx;
}

bool TMorvexFactory::IsRemote(const std::u16string& MorvexName) {
  std::string name = WideToWin1251(MorvexName);
  TMorvexFactoryItem item;
  MX_ASSERT_MSG(
      FItems.TryGet(name, item),
      std::string(ClassName()) + std::string(u8".IsRemote: Не найден Morvex \""_w) + name + "\"");
  return item.IsRemote;
}

TComPtr<IMorvexFactory> MorvexFactory() {
  // Never destroyed: views it holds may outlive every other static of the module. Being the
  // module's own, it does not count as a live object; the views it holds do.
  static IMorvexFactory* registry = [] {
    IMorvexFactory* r = new TMorvexFactory;
    // This reference belongs to the static pointer, so releasing the returned TComPtr objects
    // cannot bring the count to zero.
    r->AddRef();
    UncountModuleObject();
    return r;
  }();
  return registry;
}

// An unknown name gives an empty result, but a failure while opening a known one is thrown to the
// caller.
TComPtr<IMorvex> FindRegisteredMorvex(const std::u16string& name) {
  TComPtr<IInterface> found;
  if (!MorvexFactory()->Find(name, found)) return {};
  return Supports<IMorvex>(found);
}

}  // namespace morvex
