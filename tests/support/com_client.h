// The library as a client program in C sees it: the built module loaded with dlopen, C
// interface pointers held one reference each, BSTRs made and freed through the module.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/com.h"
#include "morvex/morvex_client.h"
#include "morvex/morvex_com.h"

inline bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(a.Data4, a.Data4 + 8, b.Data4);
}

namespace morvex::testing {

GUID ToGuid(const TGUID& g);
TGUID ToTGuid(const GUID& g);
std::string GuidText(const GUID& g);

// Holds one reference to a C interface pointer.
template <class I>
class TRef {
 public:
  TRef() = default;
  explicit TRef(I* p) : FPtr(p) {}
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  ~TRef() { Reset(); }

  I* Get() const { return FPtr; }
  I* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  // The address of the pointer for an out parameter; what it held is released.
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&FPtr);
  }
  I** OutTyped() {
    Reset();
    return &FPtr;
  }
  void Reset() {
    if (FPtr) FPtr->lpVtbl->Release(FPtr);
    FPtr = nullptr;
  }
  template <class J>
  HRESULT Query(const IID& iid, TRef<J>& out) const {
    return FPtr->lpVtbl->QueryInterface(FPtr, &iid, out.Out());
  }

 private:
  I* FPtr = nullptr;
};

// The interface pointer as an IUnknown, as COM identity comparisons take it.
template <class I>
IUnknown* Unknown(const TRef<I>& p) {
  return reinterpret_cast<IUnknown*>(p.Get());
}

// A client of the module: its routines, and the BSTRs it made for calls.
class TComClient {
 public:
  TComClient() = default;
  ~TComClient();
  TComClient(const TComClient&) = delete;
  TComClient& operator=(const TComClient&) = delete;

  // Loads the module file (MorvexLoadModuleFile).
  HRESULT Load(const char* module_file) { return MorvexLoadModuleFile(module_file, &M); }

  // A BSTR of `text`, freed with the client.
  BSTR Bstr(std::u16string_view text);
  // The text of a BSTR handed back by a call, which is freed.
  std::u16string Text(BSTR b);

  HRESULT Factory(const TGUID& clsid, TRef<IClassFactory>& factory);
  template <class I>
  HRESULT Create(const TGUID& clsid, const IID& iid, TRef<I>& obj) {
    TRef<IClassFactory> factory;
    HRESULT hr = Factory(clsid, factory);
    if (FAILED(hr)) return hr;
    return factory->lpVtbl->CreateInstance(factory.Get(), nullptr, &iid, obj.Out());
  }

  // The description of the thread's error information, which is handed over; "<none>" when
  // there is none.
  std::u16string LastErrorDescription();

  MorvexModule M{};

 private:
  std::vector<BSTR> FStrings;
};

}  // namespace morvex::testing
