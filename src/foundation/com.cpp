#include "morvex/com.h"

#include "foundation/module_objects.h"

namespace morvex {

namespace {

// Only a count: nothing is published through it, so relaxed order suffices.
std::atomic<int32_t> gModuleObjectCount{0};

}  // namespace

int32_t ModuleObjectCount() { return gModuleObjectCount.load(std::memory_order_relaxed); }

void UncountModuleObject() { gModuleObjectCount.fetch_sub(1, std::memory_order_relaxed); }

TInterfacedObject::TInterfacedObject() {
  gModuleObjectCount.fetch_add(1, std::memory_order_relaxed);
}

TInterfacedObject::~TInterfacedObject() {
  gModuleObjectCount.fetch_sub(1, std::memory_order_relaxed);
}

bool TInterfacedObject::QueryInterface(const TGUID& iid, void** obj) {
  if (iid == IInterface::IID) {
    *obj = static_cast<IInterface*>(this);
    AddRef();
    return true;
  }
  *obj = nullptr;
  return false;
}

uint32_t TInterfacedObject::AddRef() {
  // A new reference is made from an existing one, which already keeps the object alive.
  return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t TInterfacedObject::Release() {
  // Release order publishes this owner's writes to whoever drops the last reference; that one
  // takes them in with the acquire fence before destroying the object.
  uint32_t left = FRefCount.fetch_sub(1, std::memory_order_release) - 1;
  if (left == 0) {
    std::atomic_thread_fence(std::memory_order_acquire);
    delete this;
  }
  return left;
}

}  // namespace morvex
