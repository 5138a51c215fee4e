// The factory table, the class factories and the exports that hand them out and decide
// whether the module may go.
#include "server/class_factories.h"

#include <array>
#include <atomic>
#include <utility>

#include "morvex/classes.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/morvex_com.h"
#include "morvex/registry.h"
#include "morvex/text.h"
#include "server/automation.h"
#include "server/com_object.h"
#include "server/error_info.h"
#include "server/xml_document.h"

namespace morvex::server {

namespace {

TComPtr<IInterface> MakeXMLDocument() { return MakeObj<TXMLDocumentLoader>(); }

// One token gives both the string and the CLASS_ constant, so they cannot drift apart:
// MX_CLASS(IntLimit, Single) becomes {"IntLimit", CLASS_IntLimit, TThreadingModel::Single,
// nullptr}. The null Create sends FactoryCreateInstance to the lookup by name.
#define MX_CLASS(coclass, model) \
  { #coclass, CLASS_##coclass, TThreadingModel::model, nullptr }

// Grouped as the source units register them.
constexpr TServerClass kClasses[] = {
    MX_CLASS(Morvex, Single),
    MX_CLASS(EmptyTable, Single),
    MX_CLASS(MXToMXTable, Single),
    MX_CLASS(MorvexFactory, Single),

    MX_CLASS(XMLTable, Single),

    MX_CLASS(IntLimit, Single),
    MX_CLASS(StrLimit, Single),
    MX_CLASS(IntSetLimit, Single),
    MX_CLASS(FalseLimit, Single),
    MX_CLASS(HasValueLimit, Single),
    MX_CLASS(SingleLimit, Single),
    MX_CLASS(CurrencyLimit, Single),
    MX_CLASS(StrDistinctLimit, Single),
    MX_CLASS(IntCompareLimit, Single),
    MX_CLASS(BooleanLimit, Single),
    MX_CLASS(NotLimit, Single),

    MX_CLASS(CodecCalcField, Single),
    MX_CLASS(DateCalcField, Single),
    MX_CLASS(DicCalcField, Single),
    MX_CLASS(DefValueField, Single),
    MX_CLASS(SubstituteField, Single),
    MX_CLASS(MulField, Single),
    MX_CLASS(DivField, Single),
    MX_CLASS(AddField, Single),
    MX_CLASS(SubField, Single),
    MX_CLASS(JoinListField, Single),
    MX_CLASS(ExistValueField, Single),
    MX_CLASS(ConValueField, Single),
    MX_CLASS(StrReplaceField, Single),

    MX_CLASS(IntIndex, Single),
    MX_CLASS(TreeIntIndex, Single),
    MX_CLASS(StrIndex, Single),
    MX_CLASS(NoCaseStrIndex, Single),

    MX_CLASS(DBFTable, Single),

    MX_CLASS(IntCmp, Single),
    MX_CLASS(SingleCmp, Single),
    MX_CLASS(CurrencyCmp, Single),
    MX_CLASS(StrCmp, Single),
    MX_CLASS(HouseStrAsIntCmp, Single),

    MX_CLASS(RemoteTable, Apartment),

    MX_CLASS(RemoteMorvex, Single),

    {"XMLDocument", ToTGuid(CLSID_XMLDocument), TThreadingModel::Single, &MakeXMLDocument},
};
// The one extra entry is XMLDocument, which brings its own Create. Only the counts are compared,
// so a wrong name in the table would pass.
static_assert(std::size(kClasses) == std::size(kCoclasses) + 1);

std::atomic<int32_t> gLockCount{0};

// A class factory: one per class, as constant as the table it points into. The module's
// lifetime is the lock count's business, so references to a factory are not counted.
struct TClassFactory {
  // Must stay first: clients reach the methods through the vtable pointer at the start of the
  // object, as the layout of IClassFactory has it.
  const IClassFactoryVtbl* Vtbl;
  const TServerClass* Class;

  // The cast holds because the IClassFactory pointers given out by DllGetClassObject point at
  // entries of kFactories.
  static const TServerClass& ClassOf(IClassFactory* self) {
    return *reinterpret_cast<const TClassFactory*>(self)->Class;
  }
};

// Hands out self without an AddRef, since the factory lives as long as the module.
HRESULT FactoryQueryInterface(IClassFactory* self, const IID* riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid && (*riid == IID_IUnknown || *riid == IID_IClassFactory)) {
    *ppv = self;
    return S_OK;
  }
  *ppv = nullptr;
  return riid ? E_NOINTERFACE : E_INVALIDARG;
}

// Fixed answers, as if one reference were permanently held: 2 after AddRef, 1 after Release, and
// never the 0 that means a destroyed object.
uint32_t FactoryAddRef(IClassFactory*) { return 2; }

uint32_t FactoryRelease(IClassFactory*) { return 1; }

HRESULT FactoryCreateInstance(IClassFactory* self, IUnknown* outer, const IID* riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!riid) return E_INVALIDARG;
  if (outer) return CLASS_E_NOAGGREGATION;
  const TServerClass& cls = TClassFactory::ClassOf(self);
  // Declared outside the try block so that the handler can name the source; it is still empty if
  // the conversion itself throws.
  std::u16string source;
  try {
    source = Win1251ToWide(ProgIdOf(cls.Coclass));
    TComPtr<IInterface> native =
        cls.Create ? cls.Create() : OskanFactory().CreateByName(cls.Coclass);
    if (!native)
      throw TComFailure{
          CLASS_E_CLASSNOTAVAILABLE,
          Format(u8"Класс %s не реализован в этой сборке библиотеки"_w, {ProgIdOf(cls.Coclass)})};
    // Wrap's reference is held only across QueryInterface. On success the client's own reference
    // keeps the object; on failure the Release below gives up the only one taken here.
    IUnknown* obj = TComObject::Wrap(native.Get(), source);
    HRESULT hr = obj->lpVtbl->QueryInterface(obj, riid, ppv);
    obj->lpVtbl->Release(obj);
    return hr;
  } catch (...) {
    // An exception must not leave through a C vtable, so each failure above ends as an HRESULT.
    return FailCall(IID_IClassFactory, source);
  }
}

HRESULT FactoryLockServer(IClassFactory*, int32_t lock) {
  if (lock) {
    gLockCount.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
  }
  // An unlock without a lock would take the count below 0, and a later lock back to 0: the
  // module would then count as free while that lock is held.
  int32_t count = gLockCount.load(std::memory_order_relaxed);
  // A failed exchange reloads count, so the test runs again on the fresh value. If two unlocks
  // race at 1, one stores 0 and the other reads 0 and stops without subtracting.
  while (count > 0 &&
         !gLockCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
  return S_OK;
}

constexpr IClassFactoryVtbl kFactoryVtbl = {
    .QueryInterface = &FactoryQueryInterface,
    .AddRef = &FactoryAddRef,
    .Release = &FactoryRelease,
    .CreateInstance = &FactoryCreateInstance,
    .LockServer = &FactoryLockServer,
};

// Pairs factory K with kClasses[K] at compile time, so the table needs no start-up code before the
// first DllGetClassObject.
template <size_t... K>
constexpr std::array<TClassFactory, sizeof...(K)> MakeFactories(std::index_sequence<K...>) {
  return {{{&kFactoryVtbl, &kClasses[K]}...}};
}

constexpr std::array<TClassFactory, std::size(kClasses)> kFactories =
    MakeFactories(std::make_index_sequence<std::size(kClasses)>{});

}  // namespace

std::span<const TServerClass> ServerClasses() { return kClasses; }

}  // namespace morvex::server

extern "C" {

HRESULT DllGetClassObject(const CLSID* rclsid, const IID* riid, void** ppv) {
  using namespace morvex::server;
  if (!ppv) return E_POINTER;
  if (!rclsid || !riid) return E_INVALIDARG;
  // Clients get a pointer into the constant array itself; the const_cast only fits the out
  // parameter, as no factory method writes to the object.
  for (const TClassFactory& factory : kFactories) {
    if (!SameGuid(*rclsid, factory.Class->Clsid)) continue;
    if (!(*riid == IID_IUnknown || *riid == IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = const_cast<TClassFactory*>(&factory);
    return S_OK;
  }
  *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow(void) {
  using namespace morvex::server;
  // Locks, COM objects and library objects are counted apart, and one of any kind keeps the module
  // loaded. S_FALSE is also a success code, so a caller must compare with S_OK.
  bool idle = gLockCount.load(std::memory_order_relaxed) == 0 && LiveComObjects() == 0 &&
              morvex::ModuleObjectCount() == 0;
  return idle ? S_OK : S_FALSE;
}

HRESULT MorvexGetFactory(const IID* riid, void** ppv) {
  using namespace morvex::server;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!riid) return E_INVALIDARG;
  constexpr std::u16string_view kSource = u"libMorvex.MorvexFactory";
  try {
    // Bypasses the class table: the object from MorvexFactory() is wrapped directly, and Wrap's
    // reference is released once QueryInterface has answered, as in FactoryCreateInstance.
    IUnknown* obj = TComObject::Wrap(morvex::MorvexFactory().Get(), kSource);
    HRESULT hr = obj->lpVtbl->QueryInterface(obj, riid, ppv);
    obj->lpVtbl->Release(obj);
    return hr;
  } catch (...) {
    return FailCall(IID_NULL, kSource);
  }
}

}  // extern "C"
