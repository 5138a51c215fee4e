// The output formats of mxview: records as an aligned table, as CSV or as JSON.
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

// Receives the field names once (Windows-1251), then the records one by one, then the end.
// Output is collected and written in large pieces; whatever has been collected is written
// when the writer is destroyed, so the records before a failure still come out.
class TRecordWriter {
 public:
  virtual ~TRecordWriter() = default;
  virtual void Begin(const std::vector<std::string>& names) = 0;
  // As many cells as names.
  virtual void Row(const std::vector<TCell>& cells) = 0;
  virtual void End() = 0;
};

// Table: columns padded to their widest value (in characters), two blanks apart, under a
// header line and a line of dashes; kept until End, the only format that is. A missing value
// is blank.
// CSV (RFC 4180): a header row, then one row per record, LF line ends; values holding a comma,
// a double quote, CR or LF are quoted, quotes doubled. A missing value is an empty cell.
// JSON: one array of objects, one object per record and line, field names as keys in field
// order, values as strings; a missing value is null.
std::unique_ptr<TRecordWriter> MakeRecordWriter(TOutputFormat format, std::ostream& out);

}  // namespace mxview
