/*
 * Converts and compares the values of a TVariant by visiting the alternative it holds. The
 * TryVarTo functions return false when a value does not fit, and the VarTo functions wrap them and
 * throw EConvertError instead. Numbers are rounded first and range-tested after, and texts are
 * parsed in their Windows-1251 form. VarEquals compares through NumberOf and IntegerOf, which keep
 * integers and currency exact where they can and fall back to double elsewhere.
 */
#include "morvex/variant.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/text.h"

namespace morvex {

namespace {

// Merges lambdas into one callable, and overload resolution picks the one for the held type. Keep
// a lambda for each alternative: without the bool one, for example, a bool would be promoted to
// int32_t and true would silently become 1 instead of -1.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The kinds in the order of TVariant's alternatives.
constexpr TVarType kVarTypes[] = {varEmpty,  varNull,     varInteger, varSingle,
                                  varDouble, varCurrency, varDate,    varBoolean,
                                  varString, varOleStr,   varUnknown, varInt64};

// The range is tested on the rounded value: 2147483647.4 becomes 2147483647 and passes, while
// 2147483647.6 becomes 2147483648 and is refused. `out` is written only on success.
bool DoubleToInt(double d, int32_t& out) {
  if (!std::isfinite(d)) return false;
  double r = RoundHalfEven(d);
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(r);
  return true;
}

// The lower bound is inclusive because -2^63 itself is a valid int64_t. NaN has to be refused up
// front, as both range comparisons would be false for it.
bool DoubleToInt64(double d, int64_t& out) {
  if (!std::isfinite(d)) return false;
  double r = RoundHalfEven(d);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// The 64-bit integers that a currency holds as whole units.
constexpr int64_t kMaxCurrencyUnits = std::numeric_limits<int64_t>::max() / TCurrency::kScale;

// Scales before rounding, so the rounding falls on the fourth decimal: 1.23456 becomes 12345.6,
// then raw 12346, which is 1.2346. The range test therefore applies to the raw value, not to the
// units.
bool DoubleToCurr(double d, TCurrency& out) {
  if (!std::isfinite(d)) return false;
  double r = RoundHalfEven(d * TCurrency::kScale);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = TCurrency::FromRaw(static_cast<int64_t>(r));
  return true;
}

// Exact to the last digit only while Raw stays within 2^53, about 900 billion units; beyond that,
// neighbouring amounts can give the same double.
double CurrToDouble(TCurrency c) { return static_cast<double>(c.Raw) / TCurrency::kScale; }

// OLE automation's true is -1.
constexpr int32_t kTrue = -1;

// Never returns, so callers need no return after it. TryVarToStr refuses only interfaces, and
// those are shown as "?".
[[noreturn]] void FailConversion(const TVariant& v, std::string_view target) {
  std::string text;
  if (!TryVarToStr(v, text)) text = "?";
  throw EConvertError(Format(u8"Не могу преобразовать значение \"%s\" в тип %s"_w, {text, target}));
}

// A numeric value of a variant, kept exact for integers and currency.
struct TNumber {
  bool Exact = false;  // Raw holds the value in ten-thousandths
  // Meaningful only when Exact is set; otherwise it stays 0 and must not be compared.
  int64_t Raw = 0;
  // Filled for every number, exact or not, but rounded when a large integer or currency has more
  // digits than a double holds.
  double Value = 0;
};

// Null, an interface and a text that does not parse have no number. Empty counts as an exact 0,
// which VarEquals relies on and TryVarToDouble has to exclude.
std::optional<TNumber> NumberOf(const TVariant& v) {
  return v.Visit(
      Overloaded{[](std::monostate) -> std::optional<TNumber> {
                   return TNumber{true, 0, 0};
                 },
                 [](TNull) -> std::optional<TNumber> { return std::nullopt; },
                 [](int32_t i) -> std::optional<TNumber> {
                   // Widened before the multiplication: 214749 * 10000 would already overflow 32
                   // bits.
                   return TNumber{true, int64_t{i} * TCurrency::kScale, double(i)};
                 },
                 [](float f) -> std::optional<TNumber> {
                   return TNumber{false, 0, f};
                 },
                 [](double d) -> std::optional<TNumber> {
                   return TNumber{false, 0, d};
                 },
                 [](TCurrency c) -> std::optional<TNumber> {
                   return TNumber{true, c.Raw, CurrToDouble(c)};
                 },
                 [](TDateTime d) -> std::optional<TNumber> {
                   return TNumber{false, 0, d.Value};
                 },
                 [](bool b) -> std::optional<TNumber> {
                   int64_t i = b ? kTrue : 0;
                   // True becomes raw -10000, so it equals a currency of -1 and not of 1.
                   return TNumber{true, i * TCurrency::kScale, double(i)};
                 },
                 [](const std::string& s) -> std::optional<TNumber> {
                   double d;
                   if (!TryStrToFloat(s, d)) return std::nullopt;
                   // Texts are never exact, so even a text of digits is compared with a number as
                   // a double.
                   return TNumber{false, 0, d};
                 },
                 [](const std::u16string& s) -> std::optional<TNumber> {
                   double d;
                   if (!TryStrToFloat(WideToWin1251(s), d)) return std::nullopt;
                   return TNumber{false, 0, d};
                 },
                 [](const TComPtr<IInterface>&) -> std::optional<TNumber> { return std::nullopt; },
                 [](int64_t i) -> std::optional<TNumber> {
                   // Past 922337203685477 units the scaled value would overflow 64 bits, so such
                   // integers carry only their double. VarEquals tries IntegerOf first for this
                   // reason.
                   const bool exact = i >= -kMaxCurrencyUnits && i <= kMaxCurrencyUnits;
                   return TNumber{exact, exact ? i * TCurrency::kScale : 0, double(i)};
                 }});
}

// The value of an integer kind (32 or 64 bits, a boolean), for comparing integers exactly
// beyond the range of NumberOf's exact form.
std::optional<int64_t> IntegerOf(const TVariant& v) {
  return v.Visit([](const auto& held) -> std::optional<int64_t> {
    using T = std::decay_t<decltype(held)>;
    // The types are matched exactly, so a currency or a double holding a whole number still gives
    // nullopt and is left to NumberOf.
    if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>)
      return held;
    else if constexpr (std::is_same_v<T, bool>)
      return held ? kTrue : 0;
    else
      return std::nullopt;
  });
}

}  // namespace

// The table is indexed by the position of the alternative, so a new alternative needs its entry at
// the same place in kVarTypes.
TVarType TVariant::VarType() const { return kVarTypes[FValue.index()]; }

// A string already held keeps its storage and only takes new content; any other kind is replaced
// by a new string.
void TVariant::AssignNarrow(std::string_view s) {
  if (auto* p = std::get_if<std::string>(&FValue))
    p->assign(s);
  else
    FValue = std::string(s);
}

// Empty and Null fail here instead of giving 0. A currency is rounded to whole units before it
// becomes a double, which is exact for every amount that fits in 32 bits.
bool TryVarToInt(const TVariant& v, int32_t& out) {
  return v.Visit(Overloaded{
      [](std::monostate) { return false; }, [](TNull) { return false; },
      [&](int32_t i) { return out = i, true; }, [&](float f) { return DoubleToInt(f, out); },
      [&](double d) { return DoubleToInt(d, out); },
      [&](TCurrency c) { return DoubleToInt(CurrToDouble(RoundCurrencyToUnits(c)), out); },
      [&](TDateTime d) { return DoubleToInt(d.Value, out); },
      [&](bool b) { return out = b ? kTrue : 0, true; },
      [&](const std::string& s) { return TryStrToInt(s, out); },
      [&](const std::u16string& s) { return TryStrToInt(WideToWin1251(s), out); },
      [](const TComPtr<IInterface>&) { return false; },
      [&](int64_t i) {
        if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
          return false;
        return out = static_cast<int32_t>(i), true;
      }});
}

// Currency takes an integer route here: after rounding to units the division leaves no remainder,
// and large amounts lose no digits as they would through a double.
bool TryVarToInt64(const TVariant& v, int64_t& out) {
  return v.Visit(Overloaded{
      [](std::monostate) { return false; }, [](TNull) { return false; },
      [&](int32_t i) { return out = i, true; }, [&](float f) { return DoubleToInt64(f, out); },
      [&](double d) { return DoubleToInt64(d, out); },
      [&](TCurrency c) { return out = RoundCurrencyToUnits(c).Raw / TCurrency::kScale, true; },
      [&](TDateTime d) { return DoubleToInt64(d.Value, out); },
      [&](bool b) { return out = b ? kTrue : 0, true; },
      [&](const std::string& s) { return TryStrToInt64(s, out); },
      [&](const std::u16string& s) { return TryStrToInt64(WideToWin1251(s), out); },
      [](const TComPtr<IInterface>&) { return false; }, [&](int64_t i) { return out = i, true; }});
}

bool TryVarToDouble(const TVariant& v, double& out) {
  // Needed before NumberOf, which would turn Empty into 0.
  if (v.IsEmptyOrNull()) return false;
  std::optional<TNumber> n = NumberOf(v);
  if (!n) return false;
  out = n->Value;
  return true;
}

bool TryVarToSingle(const TVariant& v, float& out) {
  double d;
  if (!TryVarToDouble(v, d)) return false;
  // A finite value too large for a float, such as 1e39, is refused rather than turned into
  // infinity. Infinities and NaN already in the source pass through.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return false;
  out = static_cast<float>(d);
  return true;
}

bool TryVarToCurr(const TVariant& v, TCurrency& out) {
  return v.Visit(Overloaded{
      [](std::monostate) { return false; }, [](TNull) { return false; },
      [&](int32_t i) { return out = TCurrency::FromUnits(i), true; },
      [&](float f) { return DoubleToCurr(f, out); }, [&](double d) { return DoubleToCurr(d, out); },
      [&](TCurrency c) { return out = c, true; },
      [&](TDateTime d) { return DoubleToCurr(d.Value, out); },
      [&](bool b) { return out = TCurrency::FromUnits(b ? kTrue : 0), true; },
      [&](const std::string& s) { return TryStrToCurr(s, out); },
      [&](const std::u16string& s) { return TryStrToCurr(WideToWin1251(s), out); },
      [](const TComPtr<IInterface>&) { return false; },
      [&](int64_t i) {
        // The same bound as in NumberOf: FromUnits on a larger integer would not fit the 64-bit
        // raw value.
        if (i < -kMaxCurrencyUnits || i > kMaxCurrencyUnits) return false;
        return out = TCurrency::FromUnits(i), true;
      }});
}

// Fails only for an interface. Empty and Null give an empty text with true, so a caller that must
// tell them from "" has to test the kind first.
bool TryVarToStr(const TVariant& v, std::string& out) {
  return v.Visit(Overloaded{[&](std::monostate) { return out.clear(), true; },
                            [&](TNull) { return out.clear(), true; },
                            [&](int32_t i) { return out = IntToStr(i), true; },
                            [&](float f) { return out = SingleToStr(f), true; },
                            [&](double d) { return out = FloatToStr(d), true; },
                            [&](TCurrency c) { return out = CurrToStr(c), true; },
                            [&](TDateTime d) { return out = DateTimeToStr(d), true; },
                            [&](bool b) { return out = b ? "True" : "False", true; },
                            [&](const std::string& s) { return out = s, true; },
                            [&](const std::u16string& s) { return out = WideToWin1251(s), true; },
                            [](const TComPtr<IInterface>&) { return false; },
                            [&](int64_t i) { return out = IntToStr(i), true; }});
}

bool TryVarToWide(const TVariant& v, std::u16string& out) {
  // A wide text is copied as it is, because a detour through Windows-1251 could not carry
  // characters outside that code page. The other kinds have no such characters and take the narrow
  // route.
  if (v.VarType() == varOleStr) {
    out = v.AsWideRaw();
    return true;
  }
  std::string s;
  if (!TryVarToStr(v, s)) return false;
  out = Win1251ToWide(s);
  return true;
}

// Prefers the narrow form and keeps the wide one only when a character needs it. `first` is
// required by the call but not used.
TVariant TextToStore(std::u16string_view text) {
  char32_t first;
  if (HasCharOutsideWin1251(text, first)) return TVariant(std::u16string(text));
  return TVariant(WideToWin1251(text));
}

namespace {
template <class T>
T ConvertOrFail(const TVariant& v, bool (*convert)(const TVariant&, T&), std::string_view target) {
  // The starting value never reaches a caller on failure, since FailConversion throws.
  T r{};
  if (!convert(v, r)) FailConversion(v, target);
  return r;
}
}  // namespace

int32_t VarToInt(const TVariant& v) { return ConvertOrFail(v, TryVarToInt, "Integer"); }
int64_t VarToInt64(const TVariant& v) {
  int64_t r;
  // Written out instead of using ConvertOrFail so that the range check can come between the failed
  // conversion and the general error.
  if (TryVarToInt64(v, r)) return r;
  // An integer text too long for 64 bits says so.
  if (v.VarType() == varString || v.VarType() == varOleStr) CheckInt64Range(VarToStr(v));
  FailConversion(v, "Int64");
}
float VarToSingle(const TVariant& v) { return ConvertOrFail(v, TryVarToSingle, "Single"); }
double VarToDouble(const TVariant& v) { return ConvertOrFail(v, TryVarToDouble, "Double"); }
TCurrency VarToCurr(const TVariant& v) { return ConvertOrFail(v, TryVarToCurr, "Currency"); }
// Null and Empty return "" here, whereas the numeric functions above throw for them.
std::string VarToStr(const TVariant& v) { return ConvertOrFail(v, TryVarToStr, "String"); }
std::u16string VarToWide(const TVariant& v) { return ConvertOrFail(v, TryVarToWide, "OleStr"); }

// The result is nullopt when the two kinds cannot be compared, which is different from false. The
// order of the tests matters, as each one narrows the kinds that the next has to handle.
std::optional<bool> VarEquals(const TVariant& a, const TVariant& b) {
  TVarType ta = a.VarType(), tb = b.VarType();
  // Null equals only Null; against anything else the answer is false, not nullopt.
  if (ta == varNull || tb == varNull) return ta == tb;
  if (ta == varUnknown || tb == varUnknown) {
    if (ta != tb) return std::nullopt;
    // Two interfaces are equal when they are the same pointer; their contents are not looked at.
    return a.AsInterfaceRaw().Get() == b.AsInterfaceRaw().Get();
  }
  // Empty counts as a text here, so it equals "". Against a number it goes on to NumberOf and
  // equals 0.
  bool text_a = ta == varString || ta == varOleStr || ta == varEmpty;
  bool text_b = tb == varString || tb == varOleStr || tb == varEmpty;
  if (text_a && text_b) return VarToWide(a) == VarToWide(b);
  // Comes before the doubles because 9007199254740993 and 9007199254740992 are the same double. A
  // boolean takes part as -1 or 0.
  if (std::optional<int64_t> ia = IntegerOf(a), ib = IntegerOf(b); ia && ib) return *ia == *ib;
  std::optional<TNumber> na = NumberOf(a), nb = NumberOf(b);
  if (!na || !nb) return std::nullopt;
  if (na->Exact && nb->Exact) return na->Raw == nb->Raw;
  // A single is widened without rounding back, so a single 0.1 (about 0.100000001) does not equal
  // a double 0.1.
  return na->Value == nb->Value;
}

}  // namespace morvex
