#include "ordering/text_cmps.h"

#include <string_view>

#include "foundation/blanks.h"
#include "foundation/registration.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"

MX_UNIT("UGenericSort");

namespace morvex {

MX_REGISTER_CLASS(StrCmp, TStrCmp);
MX_REGISTER_CLASS(HouseStrAsIntCmp, THouseStrAsIntCmp);

namespace {

// The text of a key: a text key by reference, the empty text for null and empty keys, any
// other kind converted into `scratch`.
std::string_view KeyText(const TVariant& key, std::string& scratch) {
  if (key.IsNarrowText()) return key.AsNarrowRaw();
  if (key.IsEmptyOrNull()) return {};
  scratch = VarToStr(key);
  return scratch;
}

// Reading a leading number stops once it exceeds this, so that one more digit still fits a
// 32-bit signed integer.
constexpr int32_t kLeadingNumberLimit = 214748363;

// The number of the text's leading decimal digits; 0 when it begins with none.
int32_t LeadingNumber(std::string_view s) {
  int32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || n > kLeadingNumberLimit) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The digits of n > 0 written in decimal.
size_t DecimalDigits(int32_t n) {
  size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

}  // namespace

// --- TCustomTextCmp -------------------------------------------------------------------------

void TCustomTextCmp::OwnInit(IXmlNode* node) {
  TCustomCmp::OwnInit(node);
  FCaseSensitive = SameAsciiText(NodeAsStr(node, "@case", "no"), "yes");
}

void TCustomTextCmp::FetchText(TRecId rec_id, std::string& text) {
  if (!GetMorvex()->GetFieldValue(rec_id, FieldId(), vtString, &text)) text.clear();
}

int32_t TCustomTextCmp::CompareTexts(std::string_view a, std::string_view b) const {
  return FCaseSensitive ? CompareStr(a, b) : AnsiCompareText(a, b);
}

// --- TStrCmp --------------------------------------------------------------------------------

TVariant TStrCmp::GetValue(TRecId rec_id) {
  FetchText(rec_id, FText);
  return TVariant(FText);
}

int32_t TStrCmp::Compare(const TVariant& Val1, const TVariant& Val2) {
  std::string scratch1, scratch2;
  return CompareSortTexts(KeyText(Val1, scratch1), KeyText(Val2, scratch2));
}

void TStrCmp::SortText(TRecId rec_id, std::string& text) { FetchText(rec_id, text); }

int32_t TStrCmp::CompareSortTexts(std::string_view a, std::string_view b) {
  const int32_t r = CompareTexts(a, b);
  return Descending() ? -r : r;
}

// --- THouseStrAsIntCmp ----------------------------------------------------------------------

TVariant THouseStrAsIntCmp::GetValue(TRecId rec_id) {
  FetchText(rec_id, FText);
  return TVariant(TrimBlanks(FText));
}

int32_t THouseStrAsIntCmp::Compare(const TVariant& Val1, const TVariant& Val2) {
  std::string scratch1, scratch2;
  return CompareSortTexts(KeyText(Val1, scratch1), KeyText(Val2, scratch2));
}

void THouseStrAsIntCmp::SortText(TRecId rec_id, std::string& text) {
  FetchText(rec_id, text);
  const std::string_view trimmed = TrimBlanks(text);
  const size_t lead = trimmed.data() - text.data(), kept = trimmed.size();
  text.erase(lead + kept);
  text.erase(0, lead);
}

int32_t THouseStrAsIntCmp::CompareSortTexts(std::string_view s1, std::string_view s2) {
  return Descending() ? CompareHouses(s2, s1) : CompareHouses(s1, s2);
}

int32_t THouseStrAsIntCmp::CompareHouses(std::string_view s1, std::string_view s2) const {
  const int32_t a = LeadingNumber(s1), b = LeadingNumber(s2);
  if (a == 0) {
    // Unnumbered texts come after numbered ones, and the empty text after every other.
    if (b != 0) return 1;
    if (s1.empty()) return s2.empty() ? 0 : 1;
    if (s2.empty()) return -1;
    return CompareTexts(s1, s2);
  }
  if (b == 0) return -1;
  if (a != b) return a - b;
  // The same number: what follows its digits decides, byte-wise, blanks around it aside.
  const size_t digits = DecimalDigits(a);
  return CompareStr(TrimBlanks(s1.substr(digits)), TrimBlanks(s2.substr(digits)));
}

}  // namespace morvex
