#include "server/error_info.h"

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "server/automation.h"
#include "server/com_object.h"

namespace morvex::server {

namespace {

struct TErrorRecord {
  GUID Iid;
  std::u16string Source;
  std::u16string Description;
  uint32_t HelpContext;
};

// The thread's last failure. A record, not a COM object: what the slot holds needs no code of
// the module to go away, and the COM object exists only while a client holds it.
thread_local std::optional<TErrorRecord> tLastError;

struct TErrorInfoObject;

// What the client's IErrorInfo pointer addresses.
struct TErrorInfoFace {
  const IErrorInfoVtbl* Vtbl;
  TErrorInfoObject* Owner;
};

// The error information object a client receives.
struct TErrorInfoObject {
  TErrorInfoFace Face;
  std::atomic<uint32_t> RefCount{1};
  TErrorRecord Record;

  static TErrorInfoObject* Of(IErrorInfo* p) { return reinterpret_cast<TErrorInfoFace*>(p)->Owner; }
};

HRESULT PutText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (text.empty()) return S_OK;
  *out = MorvexSysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ErrQueryInterface(IErrorInfo* self, const IID* riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid && (*riid == IID_IUnknown || *riid == IID_IErrorInfo)) {
    self->lpVtbl->AddRef(self);
    *ppv = self;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

uint32_t ErrAddRef(IErrorInfo* self) {
  return TErrorInfoObject::Of(self)->RefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t ErrRelease(IErrorInfo* self) {
  TErrorInfoObject* obj = TErrorInfoObject::Of(self);
  uint32_t left = obj->RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    delete obj;
    UncountComObject();
  }
  return left;
}

HRESULT ErrGetGUID(IErrorInfo* self, GUID* out) {
  if (!out) return E_POINTER;
  *out = TErrorInfoObject::Of(self)->Record.Iid;
  return S_OK;
}

HRESULT ErrGetSource(IErrorInfo* self, BSTR* out) {
  return PutText(TErrorInfoObject::Of(self)->Record.Source, out);
}

HRESULT ErrGetDescription(IErrorInfo* self, BSTR* out) {
  return PutText(TErrorInfoObject::Of(self)->Record.Description, out);
}

HRESULT ErrGetHelpFile(IErrorInfo*, BSTR* out) { return PutText(std::u16string(), out); }

HRESULT ErrGetHelpContext(IErrorInfo* self, uint32_t* out) {
  if (!out) return E_POINTER;
  *out = TErrorInfoObject::Of(self)->Record.HelpContext;
  return S_OK;
}

constexpr IErrorInfoVtbl kErrorInfoVtbl = {
    .QueryInterface = &ErrQueryInterface,
    .AddRef = &ErrAddRef,
    .Release = &ErrRelease,
    .GetGUID = &ErrGetGUID,
    .GetSource = &ErrGetSource,
    .GetDescription = &ErrGetDescription,
    .GetHelpFile = &ErrGetHelpFile,
    .GetHelpContext = &ErrGetHelpContext,
};

}  // namespace

TFailure CurrentFailure() noexcept {
  TFailure f;
  try {
    try {
      throw;
    } catch (const TComFailure& e) {
      f.Code = e.Code;
      f.Description = Win1251ToWide(e.Message);
      f.FromBoundary = true;
      f.ArgPosition = e.Position;
    } catch (const EMorvexError& e) {
      f.Code = E_FAIL;
      f.Description = Win1251ToWide(e.Message());
      f.HelpContext = static_cast<uint32_t>(e.HelpContext());
    } catch (const std::bad_alloc&) {
      f.Code = E_OUTOFMEMORY;
    } catch (const std::exception& e) {
      f.Code = E_FAIL;
      f.Description = Utf8ToWide(e.what());
    } catch (...) {
      f.Code = E_UNEXPECTED;
    }
  } catch (...) {
    // Building the description ran out of memory: the code alone has to do.
    f.Description.clear();
  }
  return f;
}

void SetThreadErrorInfo(const GUID& iid, std::u16string_view source,
                        const TFailure& failure) noexcept {
  try {
    tLastError =
        TErrorRecord{iid, std::u16string(source), failure.Description, failure.HelpContext};
  } catch (...) {
    tLastError.reset();
  }
}

HRESULT FailCall(const GUID& iid, std::u16string_view source) noexcept {
  TFailure f = CurrentFailure();
  SetThreadErrorInfo(iid, source, f);
  return f.Code;
}

}  // namespace morvex::server

extern "C" HRESULT MorvexGetErrorInfo(uint32_t, IErrorInfo** pperrinfo) {
  using namespace morvex::server;
  if (!pperrinfo) return E_POINTER;
  *pperrinfo = nullptr;
  if (!tLastError) return S_FALSE;
  auto* obj = new (std::nothrow) TErrorInfoObject;
  if (!obj) return E_OUTOFMEMORY;
  obj->Face = {&kErrorInfoVtbl, obj};
  obj->Record = std::move(*tLastError);
  tLastError.reset();
  CountComObject();
  *pperrinfo = reinterpret_cast<IErrorInfo*>(&obj->Face);
  return S_OK;
}
