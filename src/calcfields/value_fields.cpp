/*
 * Turns the value of one source field into the value that a calculated field delivers, and for
 * codecs and dates turns a written value back. OwnInit reads the settings from the XML node and
 * rejects bad ones, so it has to run before any reading or writing. OwnGetValue fetches the source
 * through GetMorvex()->GetFieldValue, converts it and hands the result to SetOutValue, which fits
 * it to the type the caller asked for. OwnSetValue applies the inverse conversion and passes the
 * result to TCustomCalcField::OwnSetValue. Dates pass through TDateTime as the common form between
 * text, day numbers and Tarn times.
 */
#include "calcfields/value_fields.h"

#include <cmath>

#include "foundation/tarn.h"
#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/values.h"

namespace morvex {

// --- TCodecCalcField ------------------------------------------------------------------------

void TCodecCalcField::OwnInit(IXmlNode* node) {
  TCustomCalcField::OwnInit(node);
  // Lower-casing makes the comparisons below ignore case; the error message quotes this lowered
  // text, so "KOI" is reported as "koi".
  const std::string codec = AnsiLowerCase(NodeAsStrOrDie(node, "@codec"));
  if (codec == "win2dos")
    FCodec = TCodec::Win2Dos;
  else if (codec == "dos2win")
    FCodec = TCodec::Dos2Win;
  else if (codec == "chain-id2str")
    FCodec = TCodec::ChainId2Str;
  else if (codec == "str2chain-id")
    FCodec = TCodec::Str2ChainId;
  else
    throw EMorvexError(std::string(u8"Неправильный тип перекодировки "_w) + codec);
  FToUpper = SameAsciiText(NodeAsStr(node, "@to-upper", "false"), "true");
}

bool TCodecCalcField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  std::string text;
  if (!GetMorvex()->GetFieldValue(rec_id, SourceFieldId(), vtString, &text)) return false;
  switch (FCodec) {
    case TCodec::Win2Dos:
      // Capitals are made while the text is still ANSI, because AnsiUpperInPlace maps ANSI codes;
      // hence before the conversion here and after it in Dos2Win.
      if (FToUpper) AnsiUpperInPlace(text);
      AnsiToOemInPlace(text.data(), text.size());
      break;
    case TCodec::Dos2Win:
      OemToAnsiInPlace(text.data(), text.size());
      if (FToUpper) AnsiUpperInPlace(text);
      break;
    case TCodec::ChainId2Str:
      text = ChainIdAsString(ChainIdFromBytes(text));
      break;
    case TCodec::Str2ChainId:
      text = ChainIdToBytes(StringToChainId(text));
      break;
  }
  return SetOutValue(std::string_view(text), value_type, fld_value);
}

// Mirrors the switch in OwnGetValue with each conversion reversed, so a new codec needs a case in
// both. FToUpper is not consulted: with it on, a written "abc" is stored in lower case and reads
// back as "ABC".
void TCodecCalcField::OwnSetValue(const TVariant& value) {
  std::string text = VarToStr(value);
  switch (FCodec) {
    case TCodec::Win2Dos:
      OemToAnsiInPlace(text.data(), text.size());
      break;
    case TCodec::Dos2Win:
      AnsiToOemInPlace(text.data(), text.size());
      break;
    case TCodec::ChainId2Str:
      text = ChainIdToBytes(StringToChainId(text));
      break;
    case TCodec::Str2ChainId:
      text = ChainIdAsString(ChainIdFromBytes(text));
      break;
  }
  TCustomCalcField::OwnSetValue(TVariant(std::move(text)));
}

// --- TDateCalcField -------------------------------------------------------------------------

namespace {

constexpr const char* kDateClass = "TDateCalcField";
// Days from 1 January of year 1 (day 1) to 30 December 1899, as time stamps count them.
constexpr int64_t kDateDelta = 693594;
constexpr double kMsecPerDay = 86400000.0;

// Parses with the pattern; the zero date when the text does not follow it.
TDateTime StrToDateFmtDef(const std::string& text, const std::string& pattern) {
  // A failed parse and a text that really means 30 December 1899 give the same result, so callers
  // cannot tell them apart.
  TDateTime dt;
  if (!TryStrToDateFmt(text, pattern, dt)) return TDateTime{0};
  return dt;
}

// Today's date must come back through the pattern, or the pattern cannot carry dates.
void CheckPattern(const std::string& pattern, std::string_view attr, IXmlNode* node) {
  try {
    const TDateTime today = Today();
    // A text that cannot be parsed back comes out as the zero date, which differs from today and
    // so fails the same test. The exception thrown here is caught just below, so it too gets the
    // attribute, the pattern and the XML in its message.
    if (StrToDateFmtDef(FormatDateTime(pattern, today), pattern) != today)
      throw EMorvexError("FormatDateTime(StrToDateFmt(dt)) <> dt");
  } catch (const EMorvexError& e) {
    std::string message = kDateClass;
    message += u8".Create: возникла ошибка ("_w;
    message += e.ClassName();
    message += ": ";
    message += e.Message();
    message += u8") при использованнии значения \""_w;
    message += pattern;
    message += u8"\" атрибута \""_w;
    message += attr;
    message += u8"\", в xml-определении: \r\n"_w;
    message += XmlForMessage(node);
    throw EMorvexError(std::move(message));
  }
}

[[noreturn]] void FailDefinition(std::string_view what, IXmlNode* node) {
  std::string message = kDateClass;
  message += what;
  message += XmlForMessage(node);
  throw EMorvexError(std::move(message));
}

// A date-time as a time stamp: days since 1 January of year 1 plus one, and milliseconds
// since midnight; and back.
void DateTimeToTimeStamp(TDateTime dt, int64_t& date, int64_t& msec) {
  // The fraction counts forward from midnight even in negative values, hence trunc and fabs: -1.25
  // is 06:00 of day -1 and gives date 693593 and msec 21600000.
  const double whole = std::trunc(dt.Value);
  date = kDateDelta + static_cast<int64_t>(whole);
  msec = std::llround(std::fabs(dt.Value - whole) * kMsecPerDay);
}

TDateTime TimeStampToDateTime(int64_t date, int64_t msec) {
  const double days = static_cast<double>(date - kDateDelta);
  const double time = static_cast<double>(msec) / kMsecPerDay;
  // For days before the zero date the time is subtracted, undoing the fabs above: day -1 at 06:00
  // is -1.25, while adding would give -0.75, which is 18:00 of day 0.
  return TDateTime{days < 0 ? days - time : days + time};
}

}  // namespace

void TDateCalcField::OwnInit(IXmlNode* node) {
  TCustomCalcField::OwnInit(node);
  FOuterFormat = NodeAsStr(node, "@outer-format", "");
  FInnerFormat = NodeAsStr(node, "@inner-format", "");
  if (!FOuterFormat.empty()) CheckPattern(FOuterFormat, "outer-format", node);
  if (!FInnerFormat.empty()) CheckPattern(FInnerFormat, "inner-format", node);
  FDayNumbers = NodeAsStr(node, "@date-type", "") == "tarn1";
  if (!FOuterFormat.empty() && !FInnerFormat.empty())
    FailDefinition(
        u8".Create: недопустимо одновременное присутствие атрибутов @inner-format и "
        u8"@outer-format, в xml-определении: \r\n"_w,
        node);
  const std::string truncate = NodeAsStr(node, "@truncate", "");
  // Any other text counts as no truncation, which is accepted when a pattern is present and fails
  // the last check when none is.
  FTruncation = SameAsciiText(truncate, "date")   ? TTruncation::Date
                : SameAsciiText(truncate, "time") ? TTruncation::Time
                                                  : TTruncation::None;
  if (FOuterFormat.empty() && FInnerFormat.empty() && FTruncation == TTruncation::None)
    FailDefinition(
        u8".Create: должен быть хотя бы один из атрибутов: @inner-format, @outer-format или "
        u8"@truncate, в xml-определении: \r\n"_w,
        node);
}

// The inverse of FormatDate. In day-number mode trunc drops a time of day that the pattern may
// carry.
int32_t TDateCalcField::ParseDate(const std::string& text, const std::string& pattern) const {
  const TDateTime dt = StrToDateFmtDef(text, pattern);
  return FDayNumbers ? static_cast<int32_t>(std::trunc(dt.Value)) : DateTimeToTarnTime(dt);
}

std::string TDateCalcField::FormatDate(int32_t date, const std::string& pattern) const {
  const TDateTime dt =
      FDayNumbers ? TDateTime{static_cast<double>(date)} : TarnTimeToDateTime(date);
  return FormatDateTime(pattern, dt);
}

bool TDateCalcField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  IMorvex* mx = GetMorvex();
  if (!FInnerFormat.empty()) {
    std::string text;
    // An empty text is turned away before parsing; otherwise it would become the zero date and,
    // with day numbers, be delivered as 0.
    if (!mx->GetFieldValue(rec_id, SourceFieldId(), vtString, &text) || text.empty()) return false;
    const int32_t date = ParseDate(text, FInnerFormat);
    return date != kTarnTimeOfZeroDate && SetOutValue(date, value_type, fld_value);
  }
  int32_t date;
  if (!mx->GetFieldValue(rec_id, SourceFieldId(), vtInteger, &date)) return false;
  if (!FOuterFormat.empty())
    return SetOutValue(std::string_view(FormatDate(date, FOuterFormat)), value_type, fld_value);
  int64_t day, msec;
  DateTimeToTimeStamp(TarnTimeToDateTime(date), day, msec);
  // OwnInit lets a field without patterns through only with a truncation, so the else branch means
  // Time. FDayNumbers plays no part here: the source is taken as a Tarn time.
  if (FTruncation == TTruncation::Date)
    day = 0;
  else
    msec = 0;
  return SetOutValue(DateTimeToTarnTime(TimeStampToDateTime(day, msec)), value_type, fld_value);
}

// The directions are swapped against reading: with an inner format the written integer becomes
// text, with an outer format the written text becomes an integer. With Tarn times, a text that
// does not parse leaves the source as it was. With a truncation alone neither branch runs and
// nothing is written.
void TDateCalcField::OwnSetValue(const TVariant& value) {
  if (!FInnerFormat.empty()) {
    TCustomCalcField::OwnSetValue(TVariant(FormatDate(VarToInt(value), FInnerFormat)));
  } else if (!FOuterFormat.empty()) {
    const int32_t date = ParseDate(VarToStr(value), FOuterFormat);
    if (date != kTarnTimeOfZeroDate) TCustomCalcField::OwnSetValue(TVariant(date));
  }
}

// --- TStrReplaceField -----------------------------------------------------------------------

void TStrReplaceField::OwnInit(IXmlNode* node) {
  TCustomCalcField::OwnInit(node);
  FOldPattern = NodeAsStrOrDie(node, "@old-pattern");
  FOldPatternUpper = AnsiUpperCase(FOldPattern);
  FNewPattern = NodeAsStr(node, "@new-pattern", "");
}

bool TStrReplaceField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  if (SourceFieldId() == 0) return false;
  std::string text;
  if (!GetMorvex()->GetFieldValue(rec_id, SourceFieldId(), vtString, &text)) return false;
  // An empty pattern must skip the loop: find would match it at `from` without moving forward, and
  // the loop would never end.
  if (!FOldPatternUpper.empty()) {
    // Upper-casing keeps every byte in its place, so positions found in the upper-cased copy
    // hold in the text itself.
    const std::string upper = AnsiUpperCase(text);
    std::string out;
    size_t from = 0;
    // Each match copies the untouched text before it, then the replacement, and the search resumes
    // behind the match. With pattern "x" and replacement "--", "aXbx" matches at 1 and 3 and
    // becomes "a--b--"; with pattern "aa", "aaa" matches once and keeps its last "a".
    for (size_t at; (at = upper.find(FOldPatternUpper, from)) != std::string::npos;
         from = at + FOldPatternUpper.size()) {
      out.append(text, from, at - from);
      out += FNewPattern;
    }
    // The rest after the last match, or the whole text when nothing matched; `from` may equal the
    // size, which appends nothing.
    out.append(text, from);
    text = std::move(out);
  }
  return SetOutValue(std::string_view(text), value_type, fld_value);
}

// --- TExistValueCalcField -------------------------------------------------------------------

bool TExistValueCalcField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  std::string text;
  // Just the returned flag matters and the fetched text is ignored. A missing value is an answer
  // here, so it yields 0 instead of the early return false of the other fields.
  const bool exists = GetMorvex()->GetFieldValue(rec_id, SourceFieldId(), vtString, &text);
  return SetOutValue(int32_t{exists ? 1 : 0}, value_type, fld_value);
}

}  // namespace morvex
