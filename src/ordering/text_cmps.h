// Comparators over text fields: TStrCmp ("MX.StrCmp") and THouseStrAsIntCmp
// ("MX.HouseStrAsIntCmp", house numbers such as "10", «10а», «стр. 1»).
//
//   <cmp class="MX.HouseStrAsIntCmp" field="house" case="yes"/>
//
// Keys are narrow texts (Windows-1251). Compare reads a null or empty key as the empty text and
// converts a key of another kind to its text.
#pragma once

#include <string>

#include "morvex/variant.h"
#include "ordering/custom_cmp.h"

namespace morvex {

// The frame of the text comparators: "@case" "yes" in any ASCII letter case makes the
// comparison case-sensitive and byte-wise; any other text (the default "no" included) compares
// by the case-insensitive collation of Windows-1251 text (AnsiCompareText).
class TCustomTextCmp : public TCustomCmp {
 public:
  bool CaseSensitive() const { return FCaseSensitive; }

 protected:
  void OwnInit(IXmlNode* node) override;

  // The field's text for the record, or the empty text when it has none, into `text`.
  void FetchText(TRecId rec_id, std::string& text);
  // The two texts compared as CaseSensitive says: CompareStr or AnsiCompareText.
  int32_t CompareTexts(std::string_view a, std::string_view b) const;

 private:
  bool FCaseSensitive = false;

 protected:
  // GetValue's buffer.
  std::string FText;
};

// The key is the field's text. Compare gives CompareTexts of the keys, negated when
// descending.
class TStrCmp final : public TCustomTextCmp {
 public:
  TVariant GetValue(TRecId rec_id) override;
  int32_t Compare(const TVariant& Val1, const TVariant& Val2) override;

  TSortKeyKind SortKeyKind() override { return TSortKeyKind::Text; }
  void SortText(TRecId rec_id, std::string& text) override;
  int32_t CompareSortTexts(std::string_view a, std::string_view b) override;
};

// The key is the field's text without the leading and trailing characters of codes 0 to 32.
//
// Ascending order: texts that begin with a number other than 0 first, by that number and then
// by the rest of the text after the number's digits, trimmed and compared byte-wise whatever
// "@case" says (so «10 а» ties «10а»); then the other non-empty texts, compared as TStrCmp
// does; the empty text last. The number is that of the leading decimal digits, but reading
// stops once it exceeds 214748363, so that it always fits 32 bits: of "2147483640" only the
// first nine digits count. Leading zeros add nothing ("007" is 7 with the rest "07"; "0а" has
// no number). Descending compares the keys the other way round, so the empty text comes first.
class THouseStrAsIntCmp final : public TCustomTextCmp {
 public:
  TVariant GetValue(TRecId rec_id) override;
  int32_t Compare(const TVariant& Val1, const TVariant& Val2) override;

  TSortKeyKind SortKeyKind() override { return TSortKeyKind::Text; }
  void SortText(TRecId rec_id, std::string& text) override;
  int32_t CompareSortTexts(std::string_view a, std::string_view b) override;

 private:
  int32_t CompareHouses(std::string_view s1, std::string_view s2) const;
};

}  // namespace morvex
