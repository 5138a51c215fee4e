// The call thunks of the boundary, made from the library interface's member functions.
//
// TVtblEntry<Fn, N, &I::Method>::Call has exactly the type Fn of the C vtable's field and
// calls Method on the library interface N behind the slot: in parameters are converted from
// their C types, out parameters are made as library values and handed back after the call,
// the result goes to the last (retval) parameter. TInvokeEntry<N, &I::Method>::Invoke does
// the same from the VARIANTs of a late-bound call. Each parameter type of the library's
// interfaces has one TVtblArg and one TDispArg; a type without a TDispArg specialisation
// (raw addresses, the library's containers) makes the member unreachable by Invoke.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "morvex/com.h"
#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/morvex_com.h"
#include "morvex/text.h"
#include "server/automation.h"
#include "server/com_interfaces.h"
#include "server/com_object.h"
#include "server/error_info.h"

namespace morvex::server {

// Runs a call of `slot`'s interface; exceptions become the failing result and the thread's
// error information.
template <class F>
HRESULT Guarded(const TComSlot* slot, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return FailCall(*slot->Def->Iid, slot->Owner->Source());
  }
}

[[noreturn]] void FailNullPointer();
// The argument at `position` of rgvarg has a type the parameter cannot take.
[[noreturn]] void FailArgType(uint32_t position);
[[noreturn]] void FailNotAcross(const TComSlot* slot);
[[noreturn]] void FailParamCount(uint32_t given, uint32_t wanted);
// The argument at `position` of rgvarg as a library value; failures name the position.
TVariant DispValue(const VARIANT& v, uint32_t position);

// --- Vtable parameters ---------------------------------------------------------------------

template <class T>
struct TVtblArg;

template <>
struct TVtblArg<int32_t> {
  using Com = int32_t;
  explicit TVtblArg(int32_t v) : FValue(v) {}
  int32_t Native() const { return FValue; }
  void Deliver() {}
  int32_t FValue;
};

template <>
struct TVtblArg<bool> {
  using Com = VARIANT_BOOL;
  explicit TVtblArg(VARIANT_BOOL v) : FValue(v != VARIANT_FALSE) {}
  bool Native() const { return FValue; }
  void Deliver() {}
  bool FValue;
};

template <>
struct TVtblArg<const std::u16string&> {
  using Com = BSTR;
  explicit TVtblArg(BSTR v) : FValue(BstrView(v)) {}
  const std::u16string& Native() const { return FValue; }
  void Deliver() {}
  std::u16string FValue;
};

template <>
struct TVtblArg<const TVariant&> {
  using Com = VARIANT;
  explicit TVtblArg(const VARIANT& v) : FValue(VariantToNative(v)) {}
  const TVariant& Native() const { return FValue; }
  void Deliver() {}
  TVariant FValue;
};

template <>
struct TVtblArg<IInterface*> {
  using Com = IUnknown*;
  explicit TVtblArg(IUnknown* v) : FValue(NativeFromCom(v)) {}
  IInterface* Native() const { return FValue.Get(); }
  void Deliver() {}
  TComPtr<IInterface> FValue;
};

// Raw addresses (the caller's value of the fast value form) pass through untouched; a null one
// is refused as a null out pointer is.
template <class P>
requires std::is_pointer_v<P> && std::is_void_v<std::remove_pointer_t<P>>
struct TVtblArg<P> {
  using Com = P;
  explicit TVtblArg(P v) : FValue(v) {
    if (!v) FailNullPointer();
  }
  P Native() const { return FValue; }
  void Deliver() {}
  P FValue;
};

// A library variable passed by reference (a container, a pointer the callee sets): the C
// caller passes its address as void*.
template <class T>
struct TVtblArg<T&> {
  using Com = void*;
  explicit TVtblArg(void* v) : FValue(static_cast<T*>(v)) {
    if (!v) FailNullPointer();
  }
  T& Native() const { return *FValue; }
  void Deliver() {}
  T* FValue;
};

template <>
struct TVtblArg<int32_t&> {
  using Com = int32_t*;
  explicit TVtblArg(int32_t* v) : FOut(v) {
    if (!v) FailNullPointer();
  }
  int32_t& Native() { return FValue; }
  void Deliver() { *FOut = FValue; }
  int32_t* FOut;
  int32_t FValue = 0;
};

template <>
struct TVtblArg<std::u16string&> {
  using Com = BSTR*;
  explicit TVtblArg(BSTR* v) : FOut(v) {
    if (!v) FailNullPointer();
    *v = nullptr;
  }
  std::u16string& Native() { return FValue; }
  void Deliver() { *FOut = AllocBstr(FValue); }
  BSTR* FOut;
  std::u16string FValue;
};

template <>
struct TVtblArg<TComPtr<IInterface>&> {
  using Com = IUnknown**;
  explicit TVtblArg(IUnknown** v) : FOut(v) {
    if (!v) FailNullPointer();
    *v = nullptr;
  }
  TComPtr<IInterface>& Native() { return FValue; }
  void Deliver() { *FOut = ComFromNative(FValue.Get()); }
  IUnknown** FOut;
  TComPtr<IInterface> FValue;
};

// --- Vtable results ------------------------------------------------------------------------

template <class R>
struct TVtblRet;

template <>
struct TVtblRet<int32_t> {
  using Com = int32_t*;
  static void Clear(int32_t*) {}
  static void Put(int32_t* out, int32_t v) { *out = v; }
};

template <>
struct TVtblRet<bool> {
  using Com = VARIANT_BOOL*;
  static void Clear(VARIANT_BOOL* out) { *out = VARIANT_FALSE; }
  static void Put(VARIANT_BOOL* out, bool v) { *out = v ? VARIANT_TRUE : VARIANT_FALSE; }
};

template <>
struct TVtblRet<std::u16string> {
  using Com = BSTR*;
  static void Clear(BSTR* out) { *out = nullptr; }
  static void Put(BSTR* out, const std::u16string& v) { *out = AllocBstr(v); }
};

// Narrow text of the library is Windows-1251.
template <>
struct TVtblRet<std::string> {
  using Com = BSTR*;
  static void Clear(BSTR* out) { *out = nullptr; }
  static void Put(BSTR* out, const std::string& v) { *out = AllocBstr(Win1251ToWide(v)); }
};

template <>
struct TVtblRet<TVariant> {
  using Com = VARIANT*;
  static void Clear(VARIANT* out) { *out = VARIANT{}; }
  static void Put(VARIANT* out, const TVariant& v) { NativeToVariant(v, out); }
};

template <class T>
struct TVtblRet<TComPtr<T>> {
  using Com = IUnknown**;
  static void Clear(IUnknown** out) { *out = nullptr; }
  static void Put(IUnknown** out, const TComPtr<T>& v) { *out = ComFromNative(v.Get()); }
};

// --- Vtable thunks -------------------------------------------------------------------------

template <class N, auto M, class F = decltype(M)>
struct TMemberCall;

template <class N, auto M, class I, class... A>
struct TMemberCall<N, M, void (I::*)(A...)> {
  using TComArgs = std::tuple<typename TVtblArg<A>::Com...>;

  static HRESULT Call(TComSlot* slot, typename TVtblArg<A>::Com... args) {
    return Guarded(slot, [&]() -> HRESULT {
      std::tuple<TVtblArg<A>...> held{TVtblArg<A>(args)...};
      std::apply([slot](auto&... h) { (static_cast<N*>(slot->Native)->*M)(h.Native()...); }, held);
      std::apply([](auto&... h) { (h.Deliver(), ...); }, held);
      return S_OK;
    });
  }
};

template <class N, auto M, class R, class I, class... A>
struct TMemberCall<N, M, R (I::*)(A...)> {
  using TComArgs = std::tuple<typename TVtblArg<A>::Com..., typename TVtblRet<R>::Com>;

  static HRESULT Call(TComSlot* slot, typename TVtblArg<A>::Com... args,
                      typename TVtblRet<R>::Com ret) {
    return Guarded(slot, [&]() -> HRESULT {
      if (!ret) FailNullPointer();
      TVtblRet<R>::Clear(ret);
      std::tuple<TVtblArg<A>...> held{TVtblArg<A>(args)...};
      R r = std::apply(
          [slot](auto&... h) { return (static_cast<N*>(slot->Native)->*M)(h.Native()...); }, held);
      std::apply([](auto&... h) { (h.Deliver(), ...); }, held);
      TVtblRet<R>::Put(ret, r);
      return S_OK;
    });
  }
};

// Stands in a member table for a member that the library keeps to itself: the slot exists,
// the call answers E_NOTIMPL (DISP_E_TYPEMISMATCH through Invoke).
enum class TNotAcross { kValue };
inline constexpr TNotAcross kNotAcross = TNotAcross::kValue;

// The function of vtable field type Fn that calls member M of the library interface N.
template <class Fn, class N, auto M, class F = decltype(M)>
struct TVtblEntry;

template <class C, class... ComArgs, class N, auto M, class F>
struct TVtblEntry<HRESULT (*)(C*, ComArgs...), N, M, F> {
  using TFieldArgs = std::tuple<ComArgs...>;
  static_assert(std::is_same_v<TFieldArgs, typename TMemberCall<N, M>::TComArgs>,
                "the C vtable field does not match the library member");
  static HRESULT Call(C* self, ComArgs... args) {
    return TMemberCall<N, M>::Call(TComSlot::Of(self), args...);
  }
};

template <class C, class... ComArgs, class N, auto M>
struct TVtblEntry<HRESULT (*)(C*, ComArgs...), N, M, TNotAcross> {
  static HRESULT Call(C* self, ComArgs...) {
    TComSlot* slot = TComSlot::Of(self);
    return Guarded(slot, [slot]() -> HRESULT { FailNotAcross(slot); });
  }
};

// --- Late-bound parameters -------------------------------------------------------------------

// Each holder is made from the argument's VARIANT and its index in rgvarg (for the report of
// a wrong type). A type without a specialisation cannot be passed by Invoke.
template <class T>
struct TDispArg {
  static constexpr bool kAutomation = false;
};

template <>
struct TDispArg<int32_t> {
  static constexpr bool kAutomation = true;
  TDispArg(const VARIANT& v, uint32_t position) {
    if (!TryVarToInt(DispValue(v, position), FValue)) FailArgType(position);
  }
  int32_t Native() const { return FValue; }
  void Deliver() {}
  int32_t FValue = 0;
};

// VT_BOOL, or a number: non-zero is true.
template <>
struct TDispArg<bool> {
  static constexpr bool kAutomation = true;
  TDispArg(const VARIANT& v, uint32_t position) {
    int32_t number;
    if (!TryVarToInt(DispValue(v, position), number)) FailArgType(position);
    FValue = number != 0;
  }
  bool Native() const { return FValue; }
  void Deliver() {}
  bool FValue = false;
};

template <>
struct TDispArg<const std::u16string&> {
  static constexpr bool kAutomation = true;
  TDispArg(const VARIANT& v, uint32_t position) {
    if (!TryVarToWide(DispValue(v, position), FValue)) FailArgType(position);
  }
  const std::u16string& Native() const { return FValue; }
  void Deliver() {}
  std::u16string FValue;
};

template <>
struct TDispArg<const TVariant&> {
  static constexpr bool kAutomation = true;
  TDispArg(const VARIANT& v, uint32_t position) : FValue(DispValue(v, position)) {}
  const TVariant& Native() const { return FValue; }
  void Deliver() {}
  TVariant FValue;
};

template <>
struct TDispArg<IInterface*> {
  static constexpr bool kAutomation = true;
  TDispArg(const VARIANT& v, uint32_t position);
  IInterface* Native() const { return FValue.Get(); }
  void Deliver() {}
  TComPtr<IInterface> FValue;
};

// An out parameter: the argument is a byref VARIANT of the value's kind or of VT_VARIANT.
template <class T, VARTYPE kVt>
struct TDispOutArg {
  static constexpr bool kAutomation = true;
  TDispOutArg(const VARIANT& v, uint32_t position) : FTarget(&v) {
    if (!AcceptsByRef(v, kVt)) FailArgType(position);
  }
  T& Native() { return FValue; }
  void Deliver() {
    VARIANT value;
    NativeToVariant(TVariant(FValue), &value);
    StoreByRef(*FTarget, value);
  }
  const VARIANT* FTarget;
  T FValue{};
};

template <>
struct TDispArg<int32_t&> : TDispOutArg<int32_t, VT_I4> {
  using TDispOutArg::TDispOutArg;
};
template <>
struct TDispArg<std::u16string&> : TDispOutArg<std::u16string, VT_BSTR> {
  using TDispOutArg::TDispOutArg;
};
template <>
struct TDispArg<TComPtr<IInterface>&> : TDispOutArg<TComPtr<IInterface>, VT_UNKNOWN> {
  using TDispOutArg::TDispOutArg;
};

// --- Late-bound results ----------------------------------------------------------------------

template <class R>
void PutDispResult(VARIANT* result, const R& value) {
  if constexpr (std::is_same_v<R, std::string>) {
    NativeToVariant(TVariant(Win1251ToWide(value)), result);
  } else if constexpr (requires { value.Get(); }) {
    NativeToVariant(TVariant(TComPtr<IInterface>(value.Get())), result);
  } else {
    NativeToVariant(TVariant(value), result);
  }
}

// --- Late-bound thunks -----------------------------------------------------------------------

template <class N, auto M, class F = decltype(M)>
struct TInvokeEntry;

template <class N, auto M, class R, class I, class... A>
struct TInvokeEntry<N, M, R (I::*)(A...)> {
  static constexpr uint32_t kCount = sizeof...(A);

  static void Invoke(void* native, const DISPPARAMS& params, VARIANT* result) {
    if (params.cArgs != kCount) FailParamCount(params.cArgs, kCount);
    if constexpr (!(TDispArg<A>::kAutomation && ...)) {
      constexpr bool automation[] = {TDispArg<A>::kAutomation...};
      uint32_t k = 0;
      while (automation[k]) ++k;
      FailArgType(kCount - 1 - k);
    } else {
      CallWith(static_cast<N*>(native), params, result, std::index_sequence_for<A...>{});
    }
  }

 private:
  // Arguments come last first: parameter k is rgvarg[count - 1 - k].
  template <size_t... K>
  static void CallWith(N* native, const DISPPARAMS& params, VARIANT* result,
                       std::index_sequence<K...>) {
    std::tuple<TDispArg<A>...> held{
        TDispArg<A>(params.rgvarg[kCount - 1 - K], static_cast<uint32_t>(kCount - 1 - K))...};
    if constexpr (std::is_void_v<R>) {
      std::apply([native](auto&... h) { (native->*M)(h.Native()...); }, held);
      std::apply([](auto&... h) { (h.Deliver(), ...); }, held);
    } else {
      R r = std::apply([native](auto&... h) { return (native->*M)(h.Native()...); }, held);
      std::apply([](auto&... h) { (h.Deliver(), ...); }, held);
      if (result) PutDispResult(result, r);
    }
  }
};

template <class N, auto M>
struct TInvokeEntry<N, M, TNotAcross> {
  static void Invoke(void*, const DISPPARAMS&, VARIANT*) { FailArgType(0); }
};

}  // namespace morvex::server
