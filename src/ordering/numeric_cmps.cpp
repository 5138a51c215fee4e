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
struct TKeyKind<int64_t> {
  static int64_t Convert(const TVariant& v) { return VarToInt64(v); }
  static bool Fetch(IMorvex* mx, TRecId rec_id, TFieldId fld_id, int64_t& value) {
    return GetInt64FieldValue(mx, rec_id, fld_id, value);
  }
};
template <>
struct TKeyKind<TCurrency> {
  static TCurrency Convert(const TVariant& v) { return VarToCurr(v); }
  static bool Fetch(IMorvex* mx, TRecId rec_id, TFieldId fld_id, TCurrency& value) {
    return mx->GetFieldValue(rec_id, fld_id, vtCurrency, &value);
  }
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

// A present value as an ascending sort key.
uint64_t AscendingKey(int64_t v) { return OrderedKey(v); }
uint64_t AscendingKey(TCurrency v) { return OrderedKey(v.Raw); }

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
  if (TKeyKind<T>::Fetch(GetMorvex(), rec_id, FieldId(), FValue)) return TVariant(FValue);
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

template <class T>
bool TNullAwareCmp<T>::NumberSortKey(TRecId rec_id, uint64_t& key) {
  // Nulls take the key 0, before or with the lowest integer or currency; flipped when
  // descending, they go to the end.
  const bool has = TKeyKind<T>::Fetch(GetMorvex(), rec_id, FieldId(), FValue);
  if (!has && !FNilToNull) {
    key = Descending() ? UINT64_MAX : 0;
    return false;
  }
  key = AscendingKey(has ? FValue : T{});
  if (Descending()) key = ~key;
  return true;
}

template class TNullAwareCmp<int64_t>;
template class TNullAwareCmp<TCurrency>;

// --- TSingleCmp -----------------------------------------------------------------------------

TVariant TSingleCmp::GetValue(TRecId rec_id) { return TVariant(FetchSingle(rec_id)); }

bool TSingleCmp::NumberSortKey(TRecId rec_id, uint64_t& key) {
  key = OrderedKey(FetchSingle(rec_id));
  if (Descending()) key = ~key;
  return true;
}

float TSingleCmp::FetchSingle(TRecId rec_id) {
  float value;
  if (GetMorvex()->GetFieldValue(rec_id, FieldId(), vtSingle, &value)) return value;
  if (!GetMorvex()->GetFieldValue(rec_id, FieldId(), vtString, &FText)) FText.clear();
  const double number = StrToFloat(FText);
  // Narrowing a double beyond the range of float is undefined, so the range ends here.
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (std::fabs(number) > std::numeric_limits<float>::max())
    return number > 0 ? kInfinity : -kInfinity;
  return static_cast<float>(number);
}

int32_t TSingleCmp::Compare(const TVariant& Val1, const TVariant& Val2) {
  const float a = KeyAs<float>(Val1), b = KeyAs<float>(Val2);
  return Descending() ? Sign(b, a) : Sign(a, b);
}

}  // namespace morvex
