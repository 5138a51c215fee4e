#include "limits/numeric_limits.h"

#include <algorithm>
#include <limits>

#include "foundation/registration.h"
#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"

namespace morvex {

MX_REGISTER_CLASS(HasValueLimit, THasValueLim);
MX_REGISTER_CLASS(IntLimit, TIntLim);
MX_REGISTER_CLASS(SingleLimit, TSingleLim);
MX_REGISTER_CLASS(CurrencyLimit, TCurrencyLim);

namespace {

[[noreturn]] void RaiseNotABound(std::string_view text) {
  throw EConvertError(Format(u8"\"%s\" не является числом"_w, {text}));
}

// Reads the bound at `xpath` into `value` and returns true, or returns false with `value`
// untouched when the attribute is absent or blank.
bool ReadIntBound(IXmlNode* node, std::string_view xpath, int64_t& value) {
  const std::string given = NodeAsStr(node, xpath, "");
  std::string text = Trim(given);
  if (text.empty()) return false;
  // An integer is read exactly, which a double is not beyond 2^53.
  CheckInt64Range(text);
  if (TryStrToInt64(text, value)) return true;
  // The point is read whatever the regional mark is, so both marks become points.
  std::replace(text.begin(), text.end(), ',', '.');
  double number;
  if (!TryStrToFloat(text, number)) RaiseNotABound(given);
  number = RoundHalfEven(number);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) FailInt64Range(text);
  value = static_cast<int64_t>(number);
  return true;
}

// As ReadIntBound for single (vtSingle) and currency (vtCurrency) bounds.
template <class T>
bool ReadRealBound(IXmlNode* node, std::string_view xpath, int32_t value_type, T& value) {
  const std::string given = NodeAsStr(node, xpath, "");
  if (TrimView(given).empty()) return false;
  std::string text = given;
  const char mark = RegionalSettings().DecimalSeparator;
  for (char c : {'.', ','})
    if (size_t p = text.find(c); p != std::string::npos) text[p] = mark;
  if (!SetOutValue(std::string_view(text), value_type, &value)) RaiseNotABound(given);
  return true;
}

// "@min", "@max", then "@eq" into Min, each read by `read(node, xpath, T&)`.
template <class T, class ReadBound>
void ReadBounds(IXmlNode* node, TNumericBounds<T>& bounds, ReadBound read) {
  bounds.HasMin = read(node, "@min", bounds.Min);
  bounds.HasMax = read(node, "@max", bounds.Max);
  bounds.HasEq = read(node, "@eq", bounds.Min);
  if (bounds.HasEq && (bounds.HasMin || bounds.HasMax))
    throw EMorvexError(
        std::string(u8"Нельза указывать одновременно eq и (max или min) в сделующем контексте "_w) +
        XmlForMessage(node));
}

bool IsWholeUnits(TCurrency v) { return v.Raw % TCurrency::kScale == 0; }

}  // namespace

// --- THasValueLim ---------------------------------------------------------------------------

void THasValueLim::OwnInit(IXmlNode* node) {
  TCustomLim::OwnInit(node);
  FNonEmptyValue = NodeAsBoolean(node, "@non-empty-value", false);
}

bool THasValueLim::Meets(TRecId rec_id) {
  TFieldReader field(GetMorvex(), FieldId());
  return MeetsIn(field, rec_id);
}

// --- TIntLim --------------------------------------------------------------------------------

void TIntLim::OwnInit(IXmlNode* node) {
  TCustomLimWithNullMeets::OwnInit(node);
  ReadBounds(node, FBounds, ReadIntBound);
  FNilToNull = NodeAsBoolean(node, "@nil-to-null", false);
}

bool TIntLim::Meets(TRecId rec_id) {
  TFieldReader field(GetMorvex(), FieldId());
  return MeetsIn(field, rec_id);
}

// --- TSingleLim -----------------------------------------------------------------------------

void TSingleLim::OwnInit(IXmlNode* node) {
  TCustomLimWithNullMeets::OwnInit(node);
  ReadBounds(node, FBounds, [](IXmlNode* n, std::string_view xpath, float& v) {
    return ReadRealBound(n, xpath, vtSingle, v);
  });
}

bool TSingleLim::Meets(TRecId rec_id) {
  TFieldReader field(GetMorvex(), FieldId());
  return MeetsIn(field, rec_id);
}

// --- TCurrencyLim ---------------------------------------------------------------------------

void TCurrencyLim::OwnInit(IXmlNode* node) {
  TCustomLimWithNullMeets::OwnInit(node);
  ReadBounds(node, FBounds, [](IXmlNode* n, std::string_view xpath, TCurrency& v) {
    return ReadRealBound(n, xpath, vtCurrency, v);
  });
  FNilToNull = NodeAsBoolean(node, "@nil-to-null", false);
  // Each bound decides for itself, after ReadBounds has filled them. With min 5 and max 7.5 only
  // the lower side rounds: 4.6 counts as 5 and passes, while 7.6 is compared as it is and fails.
  FRoundMin = (FBounds.HasMin || FBounds.HasEq) && IsWholeUnits(FBounds.Min);
  FRoundMax = FBounds.HasMax && IsWholeUnits(FBounds.Max);
}

bool TCurrencyLim::Meets(TRecId rec_id) {
  TFieldReader field(GetMorvex(), FieldId());
  return MeetsIn(field, rec_id);
}

}  // namespace morvex
