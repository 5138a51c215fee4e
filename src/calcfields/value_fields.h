// Value fields: the source field's value converted (code page, chain identifier, date form),
// with text replaced, or only whether it exists.
#pragma once

#include <string>

#include "calcfields/custom_calc_field.h"

namespace morvex {

// The source text in another code page or another chain identifier form.
//   @codec     required: "win2dos", "dos2win", "chain-id2str" or "str2chain-id" (any letter
//              case); anything else fails Init with "Неправильный тип перекодировки <value>"
//   @to-upper  "true" (any letter case) upper-cases the ANSI side of win2dos and dos2win when
//              reading; default off, and writing never changes the case
// Reading converts the source text one way, writing converts the written text back the other
// way into the source: win2dos reads ANSI as OEM (code page 866), dos2win OEM as ANSI;
// chain-id2str reads the first 18 bytes (zero-padded) as the 36-digit text form and writes
// the text form back as 18 bytes; str2chain-id the reverse.
class TCodecCalcField : public TCustomCalcField {
 protected:
  void OwnInit(IXmlNode* node) override;
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;
  void OwnSetValue(const TVariant& value) override;

 private:
  enum class TCodec { Win2Dos, Dos2Win, ChainId2Str, Str2ChainId };

  TCodec FCodec = TCodec::Win2Dos;
  bool FToUpper = false;
};

// Dates between an integer form and a text form, or an integer date truncated.
//   @outer-format  a date pattern: the source holds an integer date, the field its text
//   @inner-format  a date pattern: the source holds the text, the field the integer date
//   @date-type     exactly "tarn1": integer dates are day numbers (days since 30 December
//                  1899); anything else: Tarn times (foundation/tarn.h)
//   @truncate      "date" or "time" (any letter case): with no pattern, the source's Tarn
//                  time with its day part ("date") or its time of day ("time") dropped
// At most one pattern, and a pattern or a truncation; each pattern must carry today's date
// through FormatDateTime and back. The failures name the class, the attribute and the node's
// XML text. A text that does not parse gives the zero date, which reads as no value in Tarn
// times (-37987) and as day number 0 in "tarn1".
class TDateCalcField : public TCustomCalcField {
 protected:
  void OwnInit(IXmlNode* node) override;
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;
  void OwnSetValue(const TVariant& value) override;

 private:
  enum class TTruncation { None, Date, Time };

  int32_t ParseDate(const std::string& text, const std::string& pattern) const;
  std::string FormatDate(int32_t date, const std::string& pattern) const;

  std::string FOuterFormat;
  std::string FInnerFormat;
  bool FDayNumbers = false;
  TTruncation FTruncation = TTruncation::None;
};

// The source text with every occurrence of a pattern replaced, letter case not counting.
//   @old-pattern  required; an empty one replaces nothing
//   @new-pattern  the replacement, default empty
// Occurrences are found left to right; replaced text is not searched again. Writing goes
// into the source unchanged.
class TStrReplaceField : public TCustomCalcField {
 protected:
  void OwnInit(IXmlNode* node) override;
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;

 private:
  std::string FOldPattern;
  std::string FOldPatternUpper;
  std::string FNewPattern;
};

// 1 when the source has a value for the record, 0 when it has none. Writing goes into the
// source unchanged.
class TExistValueCalcField : public TCustomCalcField {
 protected:
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;
};

}  // namespace morvex
