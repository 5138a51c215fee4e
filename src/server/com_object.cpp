#include "server/com_object.h"

#include <mutex>
#include <unordered_map>

#include "morvex/interfaces.h"
#include "server/automation.h"
#include "server/com_interfaces.h"

namespace morvex::server {

namespace {

std::atomic<int32_t> gLiveComObjects{0};

// Library object -> the TComObject that stands for it now. Never destroyed: objects may be
// released after the module's statics are gone.
struct TIdentities {
  std::mutex Lock;
  // Guarded by Lock. The entries hold no reference, so a pointer found here may belong to an
  // object whose count is already 0.
  std::unordered_map<IInterface*, TComObject*> Map;
};

TIdentities& Identities() {
  static TIdentities* identities = new TIdentities;
  return *identities;
}

// Stands inside the library for an object of a client: it keeps a reference to it and, when
// the client's object is an event receiver, passes notifications on to it.
class TForeignObject : public TInterfacedObject, public IMorvexEventReceiver {
 public:
  // Answered with the TForeignObject itself, so that the client's object can be given back.
  static constexpr TGUID IID = GuidFromString("{5E180E6D-E7C5-4C76-A022-A603055C6910}");

  explicit TForeignObject(IUnknown* obj) : FObject(obj) {
    obj->lpVtbl->AddRef(obj);
    void* receiver = nullptr;
    // A successful query brings its own reference, so the destructor releases FReceiver as well as
    // FObject.
    if (obj->lpVtbl->QueryInterface(obj, &IID_IMorvexEventReceiver, &receiver) == S_OK)
      FReceiver = static_cast<::IMorvexEventReceiver*>(receiver);
  }
  ~TForeignObject() override {
    if (FReceiver) FReceiver->lpVtbl->Release(FReceiver);
    FObject->lpVtbl->Release(FObject);
  }

  bool QueryInterface(const TGUID& iid, void** obj) override {
    if (iid == IID) {
      AddRef();
      *obj = this;
      return true;
    }
    // The receiver interface is offered only if the client's object has it; otherwise the library
    // would register a receiver that drops each notification.
    if (FReceiver && QueryAs<IMorvexEventReceiver>(this, iid, obj)) return true;
    return TInterfacedObject::QueryInterface(iid, obj);
  }

  // The receiver's result code has no one to go to.
  void Notify(uint8_t code) override {
    if (FReceiver) FReceiver->lpVtbl->Notify(FReceiver, code);
  }

  // Borrowed: a caller that hands it out adds a reference first.
  IUnknown* Object() const { return FObject; }

 private:
  IUnknown* FObject;
  ::IMorvexEventReceiver* FReceiver = nullptr;
};

TComObject* OwnerOf(ISupportErrorInfo* self) { return TComSlot::Of(self)->Owner; }

HRESULT SeiQueryInterface(ISupportErrorInfo* self, const IID* riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (!riid) {
    *ppv = nullptr;
    return E_INVALIDARG;
  }
  return OwnerOf(self)->QueryInterface(*riid, ppv);
}

uint32_t SeiAddRef(ISupportErrorInfo* self) { return OwnerOf(self)->AddRef(); }

uint32_t SeiRelease(ISupportErrorInfo* self) { return OwnerOf(self)->Release(); }

HRESULT SeiInterfaceSupportsErrorInfo(ISupportErrorInfo* self, const IID* riid) {
  return riid && OwnerOf(self)->Answers(*riid) ? S_OK : S_FALSE;
}

constexpr ISupportErrorInfoVtbl kSupportErrorInfoVtbl = {
    .QueryInterface = &SeiQueryInterface,
    .AddRef = &SeiAddRef,
    .Release = &SeiRelease,
    .InterfaceSupportsErrorInfo = &SeiInterfaceSupportsErrorInfo,
};

// The vtable address is the mark of an own slot, so this must be settled before TComSlot::Of is
// applied to a pointer from a client.
bool IsOurInterface(IUnknown* obj) {
  const void* vtbl = obj->lpVtbl;
  if (vtbl == &kSupportErrorInfoVtbl) return true;
  for (const TComInterface* def : ComInterfaces())
    if (def->Vtbl == vtbl) return true;
  return false;
}

}  // namespace

TComObject::TComObject(TComPtr<IInterface> native, std::u16string source)
    : FNative(std::move(native)), FSource(std::move(source)) {
  FSlots.reserve(ComInterfaces().size() + 1);
  for (const TComInterface* def : ComInterfaces()) {
    // An interface already covered by an earlier slot gets none of its own: once IMorvex2 has a
    // slot, its BaseIid answers for IMorvex too.
    if (FindSlot(*def->Iid)) continue;
    void* p = nullptr;
    if (!FNative->QueryInterface(def->NativeIid, &p)) continue;
    // The slot borrows the interface: FNative keeps the object alive.
    FNative->Release();
    FSlots.push_back({def->Vtbl, this, def, p});
  }
  // Added last because FindSlot takes back() for it. It also keeps FSlots from being empty, so
  // slot 0 exists even for an object with no listed interface. FSlots must not change afterwards,
  // since clients hold the addresses of its elements.
  FSlots.push_back({&kSupportErrorInfoVtbl, this, nullptr, nullptr});
  CountComObject();
}

TComObject::~TComObject() {
  // The library object is let go while this object still counts as alive, so the module is not
  // reported free during that release.
  FNative.Reset();
  UncountComObject();
}

IUnknown* TComObject::Wrap(IInterface* native, std::u16string_view source) {
  if (!native) return nullptr;
  if (TComPtr<TForeignObject> foreign = Supports<TForeignObject>(native)) {
    IUnknown* obj = foreign->Object();
    obj->lpVtbl->AddRef(obj);
    return obj;
  }
  TIdentities& ids = Identities();
  std::lock_guard<std::mutex> lock(ids.Lock);
  TComObject*& entry = ids.Map[native];
  if (entry) {
    // An object whose count reached 0 is on its way out: it gets a successor.
    uint32_t count = entry->FRefCount.load(std::memory_order_relaxed);
    // Adds a reference only while the count is above 0: 2 becomes 3, but 0 stays 0. A failed
    // exchange reloads count, so the loop sees another thread's last Release.
    while (count != 0 &&
           !entry->FRefCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) {
    }
    if (count != 0) return reinterpret_cast<IUnknown*>(&entry->FSlots[0]);
  }
  try {
    // The new object starts with a count of 1, which is the caller's reference.
    entry = new TComObject(TComPtr<IInterface>(native), std::u16string(source));
  } catch (...) {
    ids.Map.erase(native);
    throw;
  }
  return reinterpret_cast<IUnknown*>(&entry->FSlots[0]);
}

const TComSlot* TComObject::FindSlot(const GUID& iid) const {
  if (iid == IID_IUnknown) return &FSlots.front();
  if (iid == IID_ISupportErrorInfo) return &FSlots.back();
  bool dispatch = iid == IID_IDispatch;
  for (const TComSlot& slot : FSlots) {
    if (!slot.Def) continue;
    // IID_IDispatch gets the first dual interface, so the order of ComInterfaces() decides which
    // members late-bound calls see.
    if (dispatch ? slot.Def->Dual
                 : *slot.Def->Iid == iid || (slot.Def->BaseIid && *slot.Def->BaseIid == iid))
      return &slot;
  }
  return nullptr;
}

HRESULT TComObject::QueryInterface(const GUID& iid, void** ppv) {
  const TComSlot* slot = FindSlot(iid);
  if (!slot) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  *ppv = const_cast<TComSlot*>(slot);
  return S_OK;
}

bool TComObject::Answers(const GUID& iid) const { return FindSlot(iid) != nullptr; }

uint32_t TComObject::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t TComObject::Release() {
  uint32_t left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    {
      TIdentities& ids = Identities();
      std::lock_guard<std::mutex> lock(ids.Lock);
      auto it = ids.Map.find(FNative.Get());
      // Wrap may have put a successor under the same key after the count reached 0; that entry
      // must stay.
      if (it != ids.Map.end() && it->second == this) ids.Map.erase(it);
    }
    // Runs outside the lock, because releasing the library object can release further TComObjects,
    // which take the same lock.
    delete this;
  }
  return left;
}

IUnknown* ComFromNative(IInterface* native) { return TComObject::Wrap(native, u"libMorvex"); }

TComPtr<IInterface> NativeFromCom(IUnknown* obj) {
  if (!obj) return {};
  if (IsOurInterface(obj)) return TComPtr<IInterface>(TComSlot::Of(obj)->Owner->Native());
  return MakeObj<TForeignObject>(obj);
}

int32_t LiveComObjects() { return gLiveComObjects.load(std::memory_order_relaxed); }

void CountComObject() { gLiveComObjects.fetch_add(1, std::memory_order_relaxed); }

void UncountComObject() { gLiveComObjects.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace morvex::server
