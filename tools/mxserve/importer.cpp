#include "importer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>

#include "database.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "record_data.h"
#include "server_app.h"

namespace mxserve {

namespace {

using TValue = std::optional<std::string>;  // UTF-8; none when the source has no value

// The largest count of integer digits an exact decimal column (DECIMAL(18, s)) takes.
constexpr size_t kDecimalDigits = 18;

// A whole number can be both Integer and Decimal, so that it fits a column of either kind; with
// both false the text is no number.
struct TNumberShape {
  bool Integer = false;  // digits only, no leading zero, within 32 bits
  bool Decimal = false;  // digits, a decimal mark, 1 to 4 digits
  int Scale = 0;
};

// How a text reads as a number, written as a number is written: no blanks, no "+", no leading
// zeros, so that the column gives the same text back. A comma is a decimal mark only with
// `decimal_comma`.
TNumberShape ShapeOf(std::string_view s, bool decimal_comma) {
  TNumberShape shape;
  std::string_view digits = s.substr(!s.empty() && s[0] == '-' ? 1 : 0);
  size_t mark = digits.find_first_of(".,");
  std::string_view whole = digits.substr(0, mark);
  auto all_digits = [](std::string_view d) {
    if (d.empty()) return false;
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (!all_digits(whole) || (whole.size() > 1 && whole[0] == '0')) return shape;
  if (mark == std::string_view::npos) {
    int32_t v;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    shape.Integer = ec == std::errc() && end == s.data() + s.size() && s != "-0";
    shape.Decimal = whole.size() <= kDecimalDigits - 4;
    return shape;
  }
  if (digits[mark] == ',' && !decimal_comma) return shape;
  std::string_view fraction = digits.substr(mark + 1);
  if (!all_digits(fraction) || fraction.size() > 4 || whole.size() > kDecimalDigits - 4)
    return shape;
  shape.Decimal = true;
  shape.Scale = static_cast<int>(fraction.size());
  return shape;
}

TColumnKind InferKind(const std::vector<std::vector<TValue>>& records, size_t field,
                      bool decimal_comma, int& scale) {
  bool integer = true, decimal = true, any = false;
  scale = 0;
  for (const auto& record : records) {
    const TValue& v = record[field];
    if (!v || v->empty()) continue;
    any = true;
    TNumberShape shape = ShapeOf(*v, decimal_comma);
    integer = integer && shape.Integer;
    decimal = decimal && shape.Decimal;
    scale = std::max(scale, shape.Scale);
    if (!integer && !decimal) break;
  }
  if (!any) return TColumnKind::Text;
  if (integer) return TColumnKind::Integer;
  if (decimal) return TColumnKind::Decimal;
  return TColumnKind::Text;
}

TParam ValueParam(const TColumn& column, const TValue& v) {
  TParam p;
  if (!v) return p;
  switch (column.Kind) {
    case TColumnKind::Integer:
      if (v->empty()) return p;
      p.Kind = TParam::TKind::Integer;
      std::from_chars(v->data(), v->data() + v->size(), p.Int);
      return p;
    case TColumnKind::Decimal:
      if (v->empty()) return p;
      p.Kind = TParam::TKind::Decimal;
      p.Text = *v;
      for (char& c : p.Text)
        if (c == ',') c = '.';
      return p;
    default:
      p.Kind = TParam::TKind::Text;
      p.Text = *v;
      return p;
  }
}

// What an import copies: the field names and the records' values, UTF-8.
struct TSource {
  std::vector<std::string> Names;
  std::vector<std::vector<TValue>> Records;
  bool DecimalComma = false;  // whether a comma reads as a decimal mark in the values
};

TSource ReadView(const std::string& definition_file) {
  auto definition = morvex::LoadDOMDocument(morvex::Utf8ToWin1251(definition_file));
  auto element = definition->DocumentElement();
  if (!element) throw std::runtime_error(definition_file + " has no root element");
  auto mx = morvex::Supports<morvex::IMorvex>(morvex::OskanFactory().CreateFromNode(element.Get()));
  if (!mx) throw std::runtime_error(definition_file + " does not define a view");
  TSource source;
  // The view's numbers are written with the library's decimal mark.
  source.DecimalComma = morvex::RegionalSettings().DecimalSeparator == ',';
  std::vector<morvex::TFieldId> ids;
  for (int32_t i = 0; i < mx->FieldCount(); ++i) {
    ids.push_back(mx->FieldIdByIdx(i));
    source.Names.push_back(morvex::WideToUtf8(mx->FieldName(ids.back())));
  }
  source.Records.resize(static_cast<size_t>(mx->RecordCount()));
  std::string text;
  for (size_t r = 0; r < source.Records.size(); ++r) {
    morvex::TRecId rec = mx->RecIdByIdx(static_cast<int32_t>(r));
    source.Records[r].resize(ids.size());
    for (size_t f = 0; f < ids.size(); ++f)
      if (mx->GetFieldValue(rec, ids[f], morvex::vtString, &text))
        source.Records[r][f] = morvex::Win1251ToUtf8(text);
  }
  return source;
}

// The offset of the first byte of `text` that is no part of a UTF-8 character; npos for none.
size_t InvalidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const size_t length = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
    if (length == 0 || (length == 2 && b < 0xC2) || i + length > text.size()) return i;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return i;
    i += length;
  }
  return std::string_view::npos;
}

// A CSV file (RFC 4180: commas, double quotes around a value that holds them, a quote doubled,
// LF or CR LF line ends) of UTF-8 text, a byte order mark allowed; the first record names the
// fields. Empty lines are skipped.
TSource ReadCsv(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file);
  const std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.erase(0, bom.size());
  size_t line = 1;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error(file + ", line " + std::to_string(line) + ": " + why);
  };
  if (const size_t bad = InvalidUtf8(text); bad != std::string_view::npos) {
    line += static_cast<size_t>(std::count(text.begin(), text.begin() + bad, '\n'));
    fail("the text is not UTF-8");
  }
  TSource source;
  std::vector<std::string> record;
  size_t i = 0;
  while (i < text.size()) {
    const size_t record_line = line;
    record.clear();
    // An empty line is no record.
    if (text[i] == '\n' || text.compare(i, 2, "\r\n") == 0) {
      i += text[i] == '\n' ? 1 : 2;
      ++line;
      continue;
    }
    while (true) {
      std::string value;
      if (i < text.size() && text[i] == '"') {
        const size_t value_line = line;
        for (++i;; ++i) {
          if (i == text.size()) {
            line = value_line;
            fail("a quoted value that is not closed");
          }
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              ++i;
            } else {
              ++i;
              break;
            }
          }
          if (text[i] == '\n') ++line;
          value += text[i];
        }
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && text.compare(i, 2, "\r\n") != 0)
          fail("a closing quote followed by more than a comma or the line end");
      } else {
        const size_t from = i;
        while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
               text.compare(i, 2, "\r\n") != 0)
          ++i;
        value.assign(text, from, i - from);
      }
      record.push_back(std::move(value));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size()) {
        i += text[i] == '\n' ? 1 : 2;
        ++line;
      }
      break;
    }
    if (source.Names.empty()) {
      for (size_t k = 0; k < record.size(); ++k)
        if (record[k].empty())
          throw std::runtime_error(file + ": column " + std::to_string(k + 1) +
                                   " of the header row has no name");
      source.Names = record;
      continue;
    }
    if (record.size() != source.Names.size()) {
      line = record_line;
      fail(std::to_string(record.size()) + " values where the header row names " +
           std::to_string(source.Names.size()) + " fields");
    }
    source.Records.emplace_back(record.begin(), record.end());
  }
  if (source.Names.empty()) throw std::runtime_error(file + " has no header row");
  return source;
}

struct TField {
  size_t Source = 0;  // the field's position in the source
  TColumn Column;
};

// Makes the table of the source's fields and fills it in one transaction.
std::string Fill(IDatabase& db, const TImportOptions& options, const TSource& source) {
  // The fields, each once: a later field of the same name (a base view's, below one that
  // has it too) and a field named as the server's checksum are left out.
  std::vector<TField> fields;
  std::set<std::string> seen;
  for (size_t i = 0; i < source.Names.size(); ++i) {
    TField f;
    f.Source = i;
    f.Column.Name = source.Names[i];
    f.Column.NameAnsi = morvex::Utf8ToWin1251(f.Column.Name);
    std::string folded = morvex::AnsiUpperCase(f.Column.NameAnsi);
    if (morvex::SameAsciiText(f.Column.Name, kChecksumField)) {
      std::cerr << "mxserve: import leaves out the field crc: the server gives every record's "
                   "checksum under that name\n";
      continue;
    }
    if (!seen.insert(folded).second) {
      std::cerr << "mxserve: import leaves out the second field named " << f.Column.Name << "\n";
      continue;
    }
    fields.push_back(std::move(f));
  }

  TTableSchema schema;
  schema.Name = options.Table;
  int key_field = -1;
  for (size_t f = 0; f < fields.size(); ++f) {
    fields[f].Column.Kind =
        InferKind(source.Records, fields[f].Source, source.DecimalComma, fields[f].Column.Scale);
    if (morvex::SameAsciiText(fields[f].Column.Name, options.KeyField))
      key_field = static_cast<int>(f);
  }
  if (key_field >= 0) {
    std::set<std::string> keys;
    for (const auto& record : source.Records) {
      const TValue& v = record[fields[key_field].Source];
      if (fields[key_field].Column.Kind != TColumnKind::Integer || !v || v->empty() ||
          !keys.insert(*v).second)
        throw std::runtime_error("the field " + options.KeyField + " of the " +
                                 (options.Csv.empty() ? "view" : "file") +
                                 " does not hold a distinct integer in every record");
    }
    for (const TField& f : fields) schema.Columns.push_back(f.Column);
    schema.Key = key_field;
  } else {
    TColumn key;
    key.Name = options.KeyField;
    key.NameAnsi = morvex::Utf8ToWin1251(options.KeyField);
    key.Kind = TColumnKind::Integer;
    schema.Columns.push_back(key);
    for (const TField& f : fields) schema.Columns.push_back(f.Column);
    schema.Key = 0;
  }

  // Made before the transaction: MariaDB commits around a table's creation anyway.
  db.CreateTable(schema);
  try {
    db.Begin();
    std::vector<int> columns;
    for (size_t c = 0; c < schema.Columns.size(); ++c) columns.push_back(static_cast<int>(c));
    std::vector<TParam> values;
    for (size_t r = 0; r < source.Records.size(); ++r) {
      values.clear();
      if (key_field < 0) values.push_back(IntParam(static_cast<int64_t>(r + 1)));
      for (const TField& f : fields)
        values.push_back(ValueParam(f.Column, source.Records[r][f.Source]));
      db.Insert(schema, columns, values);
    }
    db.Commit();
  } catch (...) {
    try {
      db.Rollback();
      db.DropTable(schema);
    } catch (const EDatabaseError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  return "imported " + std::to_string(source.Records.size()) + " records into " + options.Table;
}

}  // namespace

std::string RunImport(const TImportOptions& options) {
  // A SQLite file that the import makes goes again when the import fails.
  const std::string& file = options.Database.Sqlite;
  const bool new_file = !file.empty() && !std::filesystem::exists(file);
  try {
    std::unique_ptr<IDatabaseFactory> factory = MakeDatabaseFactory(options.Database, false, true);
    std::unique_ptr<IDatabase> db = factory->Open();
    if (db->TableExists(options.Table))
      throw std::runtime_error("the table " + options.Table + " exists already");
    TSource source = options.Csv.empty() ? ReadView(options.Definition) : ReadCsv(options.Csv);
    return Fill(*db, options, source);
  } catch (...) {
    if (new_file)
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        std::filesystem::remove(file + suffix, ignored);
      }
    throw;
  }
}

}  // namespace mxserve
