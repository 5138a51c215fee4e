// The object model: interfaces with intrusive reference counting, queried by identifier.
//
// Every interface derives virtually from IInterface, so an object that implements several
// interfaces has one reference count and one identity. Objects derive from TInterfacedObject,
// are created with MakeObj<T>() and are only ever held through TComPtr<T> (or through a plain
// pointer that does not own, such as a child's pointer to its view).
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "morvex/export.h"
#include "morvex/types.h"

namespace morvex {

class MORVEX_API IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{00000000-0000-0000-C000-000000000046}");

  // Stores in *obj an added reference to the interface `iid` and returns true, or stores
  // nullptr and returns false when the object does not answer that interface.
  virtual bool QueryInterface(const TGUID& iid, void** obj) = 0;
  // Adds a reference; the count afterwards, for diagnostics only.
  virtual uint32_t AddRef() = 0;
  // Destroys the object when the last reference goes.
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IInterface() = default;
};

// Live objects of the module; the server frame decides from this whether it may be unloaded.
MORVEX_API int32_t ModuleObjectCount();

// Base of every object: the reference count starts at 0, the first TComPtr takes it to 1.
class MORVEX_API TInterfacedObject : public virtual IInterface {
 public:
  TInterfacedObject();
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

  bool QueryInterface(const TGUID& iid, void** obj) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  uint32_t RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

 protected:
  ~TInterfacedObject() override;

 private:
  std::atomic<uint32_t> FRefCount{0};
};

// Answers `iid` with `self` seen as the first interface in `Is...` whose identifier, or the
// identifier of one of its bases (through `I::Base`), matches. Use from QueryInterface:
//   return QueryAs<IMorvex2, IMorvexInside>(this, iid, obj) || TBase::QueryInterface(iid, obj);
template <class I, class T>
bool QueryChain(T* self, const TGUID& iid, void** obj) {
  if (iid == I::IID) {
    I* p = self;
    p->AddRef();
    *obj = p;
    return true;
  }
  if constexpr (requires { typename I::Base; }) return QueryChain<typename I::Base>(self, iid, obj);
  return false;
}

template <class... Is, class T>
bool QueryAs(T* self, const TGUID& iid, void** obj) {
  return (QueryChain<Is>(self, iid, obj) || ...);
}

// Intrusive smart pointer: AddRef on copy, Release on destruction.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(std::nullptr_t) {}
  TComPtr(T* p) : FPtr(p) {  // NOLINT: implicit on purpose, as an interface variable
    if (FPtr) FPtr->AddRef();
  }
  TComPtr(const TComPtr& o) : TComPtr(o.FPtr) {}
  TComPtr(TComPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> TComPtr(const TComPtr<U>& o)
      : TComPtr(static_cast<T*>(o.Get())) {}
  ~TComPtr() {
    if (FPtr) FPtr->Release();
  }

  TComPtr& operator=(TComPtr o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }

  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  friend bool operator==(const TComPtr& a, const TComPtr& b) { return a.FPtr == b.FPtr; }

  // Takes over a reference that was already added (as QueryInterface hands it out).
  static TComPtr Attach(T* p) {
    TComPtr r;
    r.FPtr = p;
    return r;
  }
  void Reset() { *this = TComPtr(); }

 private:
  T* FPtr = nullptr;
};

// Creates an object; the returned pointer holds the first reference.
template <class T, class... Args>
TComPtr<T> MakeObj(Args&&... args) {
  return TComPtr<T>(new T(std::forward<Args>(args)...));
}

// The interface T of `obj`, or an empty pointer when `obj` is empty or does not answer T.
template <class T>
TComPtr<T> Supports(IInterface* obj) {
  void* p = nullptr;
  if (obj && obj->QueryInterface(T::IID, &p)) return TComPtr<T>::Attach(static_cast<T*>(p));
  return {};
}
template <class T, class U>
TComPtr<T> Supports(const TComPtr<U>& obj) {
  return Supports<T>(static_cast<IInterface*>(obj.Get()));
}

}  // namespace morvex
