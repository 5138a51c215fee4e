/*
 * Describes a view's fields by sending them through the record writers as if they were records,
 * one row per field. The facts about the source table go into a line above an aligned table, but
 * are repeated in every row of the other formats, whose output must stay parseable.
 */
#include "schema.h"

#include <optional>
#include <string>
#include <vector>

#include "morvex/text.h"
#include "morvex/view_schema.h"
#include "record_writer.h"

namespace mxview {

using morvex::TFieldKind;

namespace {

// A value of the schema's rows; none for a missing one.
using TFact = std::optional<std::string>;

// The cells of a row, borrowing the texts of `facts`.
std::vector<TCell> CellsOf(const std::vector<TFact>& facts) {
  std::vector<TCell> cells(facts.size());
  for (size_t i = 0; i < facts.size(); ++i)
    if (facts[i]) {
      cells[i].Text = *facts[i];
      cells[i].Held = true;
    }
  return cells;
}

}  // namespace

void PrintSchema(morvex::IMorvex& mx, TOutputFormat format, std::ostream& out) {
  morvex::TSourceTable table;
  const bool has_table = morvex::GetSourceTable(mx, table);
  const bool human = format == TOutputFormat::Table;
  std::vector<std::string> names = {"field", "kind", "type", "width", "decimals"};
  std::vector<TFieldKind> kinds = {TFieldKind::Text, TFieldKind::Text, TFieldKind::Text,
                                   TFieldKind::Integer, TFieldKind::Integer};
  if (!human) {
    names.insert(names.end(), {"table", "records", "code_page"});
    kinds.insert(kinds.end(), {TFieldKind::Text, TFieldKind::Integer, TFieldKind::Integer});
  }
  // Stays three missing values without a source table, so rows still match the names: 5 + 3 = 8
  // cells.
  std::vector<TFact> facts(3);
  if (has_table) {
    facts = {table.Class, std::to_string(table.RecordCount), table.CodePage};
    if (table.CodePage.empty()) facts[2].reset();
  }
  // Written straight to the stream, so it must come before the writer's buffered output.
  if (human) {
    out << "table: " << (has_table ? morvex::Win1251ToUtf8(table.Class) : "none");
    if (has_table) out << ", " << table.RecordCount << " records";
    if (facts[2]) out << ", code page " << *facts[2];
    out << "\n";
  }
  std::unique_ptr<TRecordWriter> writer = MakeRecordWriter(format, out);
  writer->Begin(names, kinds);
  // Indexed by the kind's numeric value, so the order must follow TFieldKind.
  static constexpr const char* kKindNames[] = {"text", "integer", "decimal"};
  for (int32_t i = 0, n = mx.FieldCount(); i < n; ++i) {
    const morvex::TFieldId id = mx.FieldIdByIdx(i);
    std::vector<TFact> row = {morvex::WideToWin1251(mx.FieldName(id)),
                              kKindNames[static_cast<int>(FieldKindOf(mx, id))],
                              {},
                              {},
                              {}};
    // Type, width and decimals stay missing for a field without DBF information.
    morvex::TDbfFieldInfo dbf;
    if (morvex::GetDbfFieldInfo(mx, id, dbf))
      row = {row[0], row[1], std::string(1, dbf.Type), std::to_string(dbf.Width),
             std::to_string(dbf.Decimals)};
    if (!human) row.insert(row.end(), facts.begin(), facts.end());
    // The cells point into `row`, which must outlive this call.
    writer->Row(CellsOf(row));
  }
  writer->End();
}

}  // namespace mxview
