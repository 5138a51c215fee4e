// TComObject: the COM identity of one library object. It shows every interface of the object
// that the type library knows (and ISupportErrorInfo) through C vtables, all with one
// reference count and one IUnknown, and holds one reference to the object behind it.
//
// A library object crossing the boundary more than once gets the same TComObject while that
// one lives, so identities compare equal on the client's side too; a client's own object
// (one of no TComObject) passed in is represented inside by a stand-in and given back as
// itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/com.h"
#include "morvex/morvex_com.h"

namespace morvex::server {

struct TComInterface;
class TComObject;

// What a client's interface pointer addresses: one interface of one TComObject.
struct TComSlot {
  const void* Vtbl;
  TComObject* Owner;
  // Null for the ISupportErrorInfo slot.
  const TComInterface* Def;
  // The library interface behind Def (as Def's native type), kept alive by the owner.
  void* Native;

  // The slot an interface pointer of ours addresses.
  static TComSlot* Of(const void* com_this) {
    return static_cast<TComSlot*>(const_cast<void*>(com_this));
  }
};

class TComObject {
 public:
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  // The identity (IUnknown) of `native` as an added reference; null for null. `source` names
  // the object's class in error information ("libMorvex.Morvex"); an object that already has
  // an identity keeps the name it has.
  static IUnknown* Wrap(IInterface* native, std::u16string_view source);

  HRESULT QueryInterface(const GUID& iid, void** ppv);
  uint32_t AddRef();
  uint32_t Release();

  IInterface* Native() const { return FNative.Get(); }
  const std::u16string& Source() const { return FSource; }
  // Whether QueryInterface answers `iid` (what ISupportErrorInfo reports).
  bool Answers(const GUID& iid) const;
  // The object's slots: its library interfaces in the order of ComInterfaces(), then
  // ISupportErrorInfo. Slot 0 is the identity.
  std::span<const TComSlot> Slots() const { return FSlots; }

 private:
  TComObject(TComPtr<IInterface> native, std::u16string source);
  ~TComObject();

  const TComSlot* FindSlot(const GUID& iid) const;

  std::atomic<uint32_t> FRefCount{1};
  TComPtr<IInterface> FNative;
  std::u16string FSource;
  std::vector<TComSlot> FSlots;
};

// The identity of a library object as an added reference, named "libMorvex" in error
// information unless it has an identity already; null for null. A stand-in for a client's
// object gives the client's object back.
IUnknown* ComFromNative(IInterface* native);
// The library object behind an interface pointer of ours, or a stand-in that answers only
// IInterface and, when the client's object answers IID_IMorvexEventReceiver, the library's
// IMorvexEventReceiver; empty for null.
TComPtr<IInterface> NativeFromCom(IUnknown* obj);

// COM objects of this module alive now (TComObjects and error information objects); the
// module may be unloaded only at 0.
int32_t LiveComObjects();
// Every COM object of the module counts itself with these.
void CountComObject();
void UncountComObject();

}  // namespace morvex::server
