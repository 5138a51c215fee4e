#include "ordering/numeric_cmps.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "foundation/registration.h"
#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/values.h"
#include "morvex/xml.h"

MX_UNIT("UGenericSort");

namespace morvex {

MX_REGISTER_CLASS(IntCmp, TIntCmp);
MX_REGISTER_CLASS(SingleCmp, TSingleCmp);
MX_REGISTER_CLASS(CurrencyCmp, TCurrencyCmp);

namespace {

template <class T>
struct TKeyKind;
template <>
struct TKeyKind<int32_t> {
  static constexpr int32_t kValueType = vtInteger;
  static int32_t Convert(const TVariant& v) { return VarToInt(v); }
};
template <>
struct TKeyKind<TCurrency> {
  static constexpr int32_t kValueType = vtCurrency;
  static TCurrency Convert(const TVariant& v) { return VarToCurr(v); }
};
template <>
struct TKeyKind<float> {
  static float Convert(const TVariant& v) { return VarToSingle(v); }
};

// A key as T: the held value when the key is of that kind, which is the case for every key
// the comparator made, otherwise converted.
template <class T>
T KeyAs(const TVariant& key) {
  return key.Visit([&key](const auto& held) -> T {
    if constexpr (std::is_same_v<std::decay_t<decltype(held)>, T>)
      return held;
    else
      return TKeyKind<T>::Convert(key);
  });
}

template <class T>
int32_t Sign(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

// --- TNullAwareCmp --------------------------------------------------------------------------

template <class T>
void TNullAwareCmp<T>::OwnInit(IXmlNode* node) {
  TCustomCmp::OwnInit(node);
  FNilToNull = NodeAsBoolean(node, "@nil-to-null", true);
}

template <class T>
TVariant TNullAwareCmp<T>::GetValue(TRecId rec_id) {
  if (GetMorvex()->GetFieldValue(rec_id, FieldId(), TKeyKind<T>::kValueType, &FValue))
    return TVariant(FValue);
  return FNilToNull ? TVariant(T{}) : TVariant::Null();
}

template <class T>
int32_t TNullAwareCmp<T>::Compare(const TVariant& Val1, const TVariant& Val2) {
  // Both keys are read before they are compared, so that one that does not convert fails
  // whatever the other holds. Flags and plain values, not optionals: an optional handed back
  // through memory stalls its reader, and this runs for every comparison of an ordering.
  const bool has1 = !Val1.IsEmptyOrNull(), has2 = !Val2.IsEmptyOrNull();
  T a{}, b{};
  if (has1) a = KeyAs<T>(Val1);
  if (has2) b = KeyAs<T>(Val2);
  const int32_t r = has1 && has2 ? Sign(a, b) : has1 == has2 ? 0 : has1 ? 1 : -1;
  return Descending() ? -r : r;
}

template class TNullAwareCmp<int32_t>;
template class TNullAwareCmp<TCurrency>;

// --- TSingleCmp -----------------------------------------------------------------------------

TVariant TSingleCmp::GetValue(TRecId rec_id) {
  float value;
  if (GetMorvex()->GetFieldValue(rec_id, FieldId(), vtSingle, &value)) return TVariant(value);
  if (!GetMorvex()->GetFieldValue(rec_id, FieldId(), vtString, &FText)) FText.clear();
  const double number = StrToFloat(FText);
  // Narrowing a double beyond the range of float is undefined, so the range ends here.
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (std::fabs(number) > std::numeric_limits<float>::max())
    return TVariant(number > 0 ? kInfinity : -kInfinity);
  return TVariant(static_cast<float>(number));
}

int32_t TSingleCmp::Compare(const TVariant& Val1, const TVariant& Val2) {
  const float a = KeyAs<float>(Val1), b = KeyAs<float>(Val2);
  return Descending() ? Sign(b, a) : Sign(a, b);
}

}  // namespace morvex
