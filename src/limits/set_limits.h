// Limits over sets of values: TIntSetLim (an integer, or a list of integers held as text, is in
// a set) and TStrDistinctLim (one record per distinct text value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "limits/custom_limit.h"

namespace morvex {

// Attributes, read in this order after the base's: "@delimiter" (its first character; default
// and empty: ","), "@bit-mask" (default false: the values are bit numbers), "@values" (integers
// separated by commas, whatever the delimiter; an item that is not an integer counts as 0, an
// empty text gives the empty set), "@field-comma-text" (default false). Integers are 64-bit:
// one too large for that, among the values or in a record, fails with EConvertError
// (CheckInt64Range).
//
// Meets: without "@field-comma-text" the field's integer value must be in Values (no value:
// NullMeets). With it the field's text is split into words at Delimiter (empty words skipped);
// the record passes at the first word that is in Values and fails when none is. A word that is
// not an integer, reached before a word in the set, fails Meets with EConvertError. A record
// without a value, or whose text holds no words, gets NullMeets. With "@bit-mask" an integer is
// "in Values" when it has one of their bits set, a value v standing for bit v - 1 of the
// integer as a signed 64-bit number (a negative integer has bits 32 to 63 set), as the SQL
// form tests it on the server; values outside 1 to 64 stand for no bit.
//
// SQLLimit, with F the field name in backquotes, treats the field as one integer whatever
// "@field-comma-text" says: «(F in (1,3))», or with "@bit-mask" «(F & MASK)», MASK the signed
// 64-bit number with bit v - 1 set for each value v (a value outside 1 to 64 fails with a
// message naming it). NullMeets wraps the condition C as «(C or ISNULL(NULLIF(F, 0)))». The
// empty set gives «(0)», or with NullMeets «(ISNULL(NULLIF(F, 0)))».
class TIntSetLim : public TCustomLimWithNullMeets {
 public:
  const char* ClassName() const override { return "TIntSetLim"; }

  // The accepted values, ascending, each once.
  const std::vector<int64_t>& Values() const { return FValues; }
  bool FieldCommaText() const { return FFieldCommaText; }
  char Delimiter() const { return FDelimiter; }
  bool BitMask() const { return FBitMask; }

  bool Meets(TRecId rec_id) override;
  std::u16string SQLLimit() override;

 protected:
  void OwnInit(IXmlNode* node) override;

 private:
  bool Holds(int64_t value) const;

  std::vector<int64_t> FValues;
  bool FFieldCommaText = false;
  char FDelimiter = ',';
  bool FBitMask = false;
  uint64_t FMask = 0;  // with BitMask: the bits of Values
  // Reused for every record: the field's text and its words (which point into it).
  std::string FText;
  std::vector<std::string_view> FFieldWords;
};

// No attributes of its own. Meets passes the first record it is asked about for each distinct
// text value (compared byte-wise, letter case significant; no value counts as the empty text)
// and, from then on, that record only: asking again about the first record passes, about any
// other record with the value fails. The map of values seen lives as long as the limit.
// It has no SQL form: SQLLimit fails with "TStrDistinctLim.SQLLimit: не реализовано".
class TStrDistinctLim : public TCustomLim {
 public:
  const char* ClassName() const override { return "TStrDistinctLim"; }
  bool Meets(TRecId rec_id) override;

 private:
  // Hashed: only equality of the texts matters.
  std::unordered_map<std::string, TRecId> FFirstRecByValue;
  std::string FValue;  // reused for every record
};

}  // namespace morvex
