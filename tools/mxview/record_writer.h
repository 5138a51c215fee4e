// The output formats of mxview: records as an aligned table, as CSV or TSV, as JSON or JSON
// lines.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/interfaces.h"
#include "options.h"

namespace mxview {

// One value as the library reads it: text in Windows-1251, or in code page 866 when Oem is set
// (the bytes of a dBASE file as they lie, IMorvexRowBytes, which fills the cells); Held is
// false for a missing value. The text is borrowed for the Row call. The writers convert texts
// to UTF-8 as they write them out.
using TCell = morvex::IMorvexRowBytes::TCellBytes;

// Receives the field names once (Windows-1251) with what their values stand for, then the
// records one by one, then the end. Output is collected and written in large pieces; whatever
// has been collected is written when the writer is destroyed, so the records before a failure
// still come out.
class TRecordWriter {
 public:
  virtual ~TRecordWriter() = default;
  // As many kinds as names.
  void Begin(const std::vector<std::string>& names, const std::vector<morvex::TFieldKind>& kinds) {
    FKinds = kinds;
    WriteBegin(names);
  }
  // A kind learned after Begin (a remote table tells it once it has read a value), for the
  // records that follow.
  void SetKind(size_t column, morvex::TFieldKind kind) { FKinds[column] = kind; }
  // As many cells as names.
  virtual void Row(const std::vector<TCell>& cells) = 0;
  virtual void End() = 0;

 protected:
  virtual void WriteBegin(const std::vector<std::string>& names) = 0;
  bool IsNumber(size_t column) const { return FKinds[column] != morvex::TFieldKind::Text; }

 private:
  std::vector<morvex::TFieldKind> FKinds;
};

// Table: columns padded to their widest value (in characters), two blanks apart, under a
// header line and a line of dashes; kept until End, the only format that is. Values as the
// view gives them (numbers in the regional form); a missing value is blank.
// CSV (RFC 4180): a header row, then one row per record, LF line ends; values holding a comma,
// a double quote, CR or LF are quoted, quotes doubled. A missing value is an empty cell; a
// record whose only cell is empty is written "" (an empty line would be no record to readers).
// TSV: CSV with a tab in place of the comma (a value holding a tab is quoted, not one holding
// a comma).
// JSON: one array of objects, one object per record and line, field names as keys in field
// order; JSONL: the same objects without the array, one a line. The values of number fields
// (Integer and Decimal) are numbers, texts are strings, a missing value and a number field
// without a number are null.
// In CSV, TSV and the JSON formats a number is written with a point, without grouping, a "+" or
// leading zeros, its fraction digits as stored ("2310,75" and "+02310.75" alike as 2310.75); a
// text of a number field that is no number (a damaged file) is written as a text.
std::unique_ptr<TRecordWriter> MakeRecordWriter(TOutputFormat format, std::ostream& out);

// The machine form above of a number field's text, in `scratch` unless the text is in that
// form already; none for a text that is no number, empty or blank included.
std::optional<std::string_view> MachineNumber(std::string_view text, std::string& scratch);

}  // namespace mxview
