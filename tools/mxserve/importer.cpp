/*
 * Copies a view into a new table by way of memory. All values are first read as text, because the
 * column types depend on every record and must be known before the table is made. `fields` and the
 * inner vectors of `records` run in parallel, and the schema has the same order, with a numbering
 * key column put in front when the view has no key field. The records then go in within one
 * transaction, and a failure removes the table again.
 */
#include "importer.h"

#include <charconv>
#include <iostream>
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

using TValue = std::optional<std::string>;  // Windows-1251; none when the view has no value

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
// zeros, so that the column gives the same text back.
TNumberShape ShapeOf(std::string_view s) {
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
  // Refuses "007", ".5" and a lone "-", but takes "0" and "0.5".
  if (!all_digits(whole) || (whole.size() > 1 && whole[0] == '0')) return shape;
  if (mark == std::string_view::npos) {
    // "3000000000" overflows 32 bits and is therefore not Integer, yet its 10 digits still make it
    // Decimal. "-0" is excluded because an integer column would give back "0".
    int32_t v;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    shape.Integer = ec == std::errc() && end == s.data() + s.size() && s != "-0";
    // 18 - 4 leaves 14 integer digits, so that a whole number still fits when other records bring
    // the column's scale up to 4.
    shape.Decimal = whole.size() <= kDecimalDigits - 4;
    return shape;
  }
  // A comma is a decimal mark only where the regional settings say so. A second mark ends up in
  // the fraction and fails the digit test, as in "1.2.3".
  if ((digits[mark] == ',' && morvex::RegionalSettings().DecimalSeparator != ',')) return shape;
  std::string_view fraction = digits.substr(mark + 1);
  if (!all_digits(fraction) || fraction.size() > 4 || whole.size() > kDecimalDigits - 4)
    return shape;
  shape.Decimal = true;
  shape.Scale = static_cast<int>(fraction.size());
  return shape;
}

struct TField {
  morvex::TFieldId Id = 0;
  TColumn Column;
};

// The kind has to suit every value that is present; missing and empty ones have no say, and a
// field with no others is Text. With "1" and "2.50" the second value rules out Integer, which
// leaves Decimal with scale 2. Integer is tested first because small whole numbers pass as both.
TColumnKind InferKind(const std::vector<std::vector<TValue>>& records, size_t field, int& scale) {
  bool integer = true, decimal = true, any = false;
  scale = 0;
  for (const auto& record : records) {
    const TValue& v = record[field];
    if (!v || v->empty()) continue;
    any = true;
    TNumberShape shape = ShapeOf(*v);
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

// Relies on InferKind having checked every value of the column, so the conversion is not tested
// for failure. A missing value is bound as NULL in any column, an empty one only in a numeric
// column; in a text column it stays an empty text.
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
      p.Text = morvex::Win1251ToUtf8(*v);
      return p;
  }
}

}  // namespace

std::string RunImport(const TImportOptions& options) {
  std::unique_ptr<IDatabaseFactory> factory = MakeDatabaseFactory(options.Database, false, true);
  std::unique_ptr<IDatabase> db = factory->Open();
  if (db->TableExists(options.Table))
    throw std::runtime_error("the table " + options.Table + " exists already");

  auto definition = morvex::LoadDOMDocument(morvex::Utf8ToWin1251(options.Definition));
  auto element = definition->DocumentElement();
  if (!element) throw std::runtime_error(options.Definition + " has no root element");
  auto mx = morvex::Supports<morvex::IMorvex>(morvex::OskanFactory().CreateFromNode(element.Get()));
  if (!mx) throw std::runtime_error(options.Definition + " does not define a view");

  // The fields, each once: a later field of the same name (a base view's, below one that
  // has it too) and a field named as the server's checksum are left out.
  std::vector<TField> fields;
  // Holds the names with their letter case folded, so fields that differ only in case count as the
  // same; the first one is kept.
  std::set<std::string> seen;
  for (int32_t i = 0; i < mx->FieldCount(); ++i) {
    TField f;
    f.Id = mx->FieldIdByIdx(i);
    f.Column.Name = morvex::WideToUtf8(mx->FieldName(f.Id));
    f.Column.NameAnsi = morvex::Utf8ToWin1251(f.Column.Name);
    std::string folded = morvex::AnsiUpperCase(f.Column.NameAnsi);
    if (morvex::SameAsciiText(f.Column.Name, kCrcField)) {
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

  // Sized only after the fields are chosen, so that records[r][f] belongs to fields[f]. A value
  // the view does not give stays none, apart from an empty text.
  std::vector<std::vector<TValue>> records(static_cast<size_t>(mx->RecordCount()));
  for (size_t r = 0; r < records.size(); ++r) {
    morvex::TRecId rec = mx->RecIdByIdx(static_cast<int32_t>(r));
    records[r].resize(fields.size());
    for (size_t f = 0; f < fields.size(); ++f) {
      std::string text;
      if (mx->GetFieldValue(rec, fields[f].Id, morvex::vtString, &text)) records[r][f] = text;
    }
  }

  TTableSchema schema;
  schema.Name = options.Table;
  int key_field = -1;
  for (size_t f = 0; f < fields.size(); ++f) {
    fields[f].Column.Kind = InferKind(records, f, fields[f].Column.Scale);
    if (morvex::SameAsciiText(fields[f].Column.Name, options.KeyField))
      key_field = static_cast<int>(f);
  }
  if (key_field >= 0) {
    std::set<std::string> keys;
    for (const auto& record : records) {
      const TValue& v = record[key_field];
      // Comparing texts is enough to find equal numbers, since an Integer value has only one
      // spelling: leading zeros and "-0" were refused.
      if (fields[key_field].Column.Kind != TColumnKind::Integer || !v || v->empty() ||
          !keys.insert(*v).second)
        throw std::runtime_error("the field " + options.KeyField +
                                 " of the view does not hold a distinct integer in every record");
    }
    for (const TField& f : fields) schema.Columns.push_back(f.Column);
    schema.Key = key_field;
  } else {
    // The added key column comes first, at position 0; the insert loop puts its value first to
    // match.
    TColumn key;
    key.Name = options.KeyField;
    key.NameAnsi = morvex::Utf8ToWin1251(options.KeyField);
    key.Kind = TColumnKind::Integer;
    schema.Columns.push_back(key);
    for (const TField& f : fields) schema.Columns.push_back(f.Column);
    schema.Key = 0;
  }

  // Made before the transaction: MariaDB commits around a table's creation anyway.
  db->CreateTable(schema);
  // CreateTable stays outside this block, so the DropTable below is reached only for a table made
  // by this run. Were it inside, a failed creation could drop a table made by someone else since
  // the check.
  try {
    db->Begin();
    std::vector<int> columns;
    for (size_t c = 0; c < schema.Columns.size(); ++c) columns.push_back(static_cast<int>(c));
    std::vector<TParam> values;
    for (size_t r = 0; r < records.size(); ++r) {
      values.clear();
      // Record 0 gets the key 1.
      if (key_field < 0) values.push_back(IntParam(static_cast<int64_t>(r + 1)));
      for (size_t f = 0; f < fields.size(); ++f)
        values.push_back(ValueParam(fields[f].Column, records[r][f]));
      db->Insert(schema, columns, values);
    }
    db->Commit();
  } catch (...) {
    // The inner handler swallows a database error of the clean-up, so that the throw below passes
    // on the original failure. If Rollback fails, DropTable is not tried.
    try {
      db->Rollback();
      db->DropTable(schema);
    } catch (const EDatabaseError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  return "imported " + std::to_string(records.size()) + " records into " + options.Table;
}

}  // namespace mxserve
