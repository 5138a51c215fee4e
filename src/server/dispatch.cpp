#include "server/dispatch.h"

#include "server/automation.h"
#include "server/com_interfaces.h"
#include "server/error_info.h"

namespace morvex::server {

namespace {

constexpr uint32_t kSlotShift = 16;
constexpr DISPID kMemberMask = (1 << kSlotShift) - 1;

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool SameName(std::u16string_view name, const OLECHAR* text) {
  size_t i = 0;
  for (; i < name.size(); ++i)
    if (text[i] == 0 || AsciiLower(text[i]) != AsciiLower(name[i])) return false;
  return text[i] == 0;
}

const TComMember* FindByName(const TComInterface& def, const OLECHAR* name) {
  for (const TComMember& m : def.Members)
    if (SameName(m.Name, name)) return &m;
  return nullptr;
}

const TComMember* FindById(const TComInterface& def, DISPID id, uint16_t flags) {
  bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  for (const TComMember& m : def.Members)
    if (m.Id == id && (m.Kind == TMemberKind::PropPut) == put) return &m;
  return nullptr;
}

BSTR BstrOrNull(std::u16string_view text) {
  return text.empty() ? nullptr
                      : MorvexSysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

void FillExcepInfo(EXCEPINFO* info, std::u16string_view source, const TFailure& failure) {
  *info = EXCEPINFO{};
  info->bstrSource = BstrOrNull(source);
  info->bstrDescription = BstrOrNull(failure.Description);
  info->dwHelpContext = failure.HelpContext;
  info->scode = failure.Code;
}

}  // namespace

HRESULT DispatchGetIDsOfNames(const TComSlot& slot, const IID* riid, OLECHAR** names,
                              uint32_t count, DISPID* ids) {
  if (!riid || !(*riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!names || !ids) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;

  const TComMember* member = FindByName(*slot.Def, names[0]);
  if (member) {
    ids[0] = member->Id;
  } else {
    std::span<const TComSlot> slots = slot.Owner->Slots();
    for (size_t k = 0; k < slots.size() && !member; ++k) {
      const TComSlot& other = slots[k];
      if (&other == &slot || !other.Def || !other.Def->Dual) continue;
      if ((member = FindByName(*other.Def, names[0])))
        ids[0] = static_cast<DISPID>((k + 1) << kSlotShift) | member->Id;
    }
  }
  return member && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT DispatchInvoke(const TComSlot& slot, DISPID id, const IID* riid, uint16_t flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep_info,
                       uint32_t* arg_err) {
  if (!riid || !(*riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (id < 0) return DISP_E_MEMBERNOTFOUND;
  const TComSlot* target = &slot;
  if (uint32_t other = static_cast<uint32_t>(id) >> kSlotShift; other != 0) {
    std::span<const TComSlot> slots = slot.Owner->Slots();
    if (other > slots.size()) return DISP_E_MEMBERNOTFOUND;
    target = &slots[other - 1];
    if (!target->Def || !target->Def->Dual) return DISP_E_MEMBERNOTFOUND;
  }
  const TComMember* member = FindById(*target->Def, id & kMemberMask, flags);
  if (!member) return DISP_E_MEMBERNOTFOUND;

  DISPPARAMS none{};
  const DISPPARAMS& args = params ? *params : none;
  if (args.cArgs && !args.rgvarg) return E_INVALIDARG;
  if (args.cNamedArgs) {
    bool put_value = member->Kind == TMemberKind::PropPut && args.cNamedArgs == 1 &&
                     args.rgdispidNamedArgs && args.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    if (!put_value) return DISP_E_NONAMEDARGS;
  }
  if (result) *result = VARIANT{};

  try {
    member->Invoke(target->Native, args, result);
    return S_OK;
  } catch (...) {
    TFailure failure = CurrentFailure();
    const std::u16string& source = target->Owner->Source();
    SetThreadErrorInfo(*target->Def->Iid, source, failure);
    if (failure.FromBoundary) {
      if (arg_err && failure.ArgPosition >= 0)
        *arg_err = static_cast<uint32_t>(failure.ArgPosition);
      return failure.Code;
    }
    if (excep_info) FillExcepInfo(excep_info, source, failure);
    return DISP_E_EXCEPTION;
  }
}

}  // namespace morvex::server
