#include "support/memory_table.h"

#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/values.h"

MX_UNIT("TestMemoryTable");

namespace morvex::testing {

TMemoryTable::TMemoryTable(std::vector<std::string> fields, std::vector<TRow> rows)
    : FFields(std::move(fields)), FRows(std::move(rows)) {}

bool TMemoryTable::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexTable>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
}

std::u16string TMemoryTable::FieldName(int32_t fld_idx) {
  MX_ASSERT(fld_idx >= 0 && fld_idx < FieldCount());
  return Win1251ToWide(FFields[fld_idx]);
}

bool TMemoryTable::GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) {
  for (size_t i = 0; i < FFields.size(); ++i)
    if (Win1251ToWide(FFields[i]) == fld_name) return fld_idx = static_cast<int32_t>(i), true;
  return false;
}

bool TMemoryTable::GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) {
  int32_t v;
  if (!TryStrToInt(WideToWin1251(ruid), v) || v < 0 || v >= RecordCount()) return false;
  rec_idx = v;
  return true;
}

bool TMemoryTable::GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                                 void* fld_value) {
  if (fld_idx == mxfRecName) return rec_idx >= 0 && SetOutValue(rec_idx, value_type, fld_value);
  if (fld_idx < 0 || fld_idx >= FieldCount()) return false;
  const TRow* row;
  if (rec_idx == FEditIdx && FEditIdx != -1)
    row = &FEditRow;
  else if (rec_idx >= 0 && rec_idx < RecordCount())
    row = &FRows[rec_idx];
  else
    return false;
  const TCell& cell = (*row)[fld_idx];
  return cell && SetOutValue(std::string_view(*cell), value_type, fld_value);
}

void TMemoryTable::EditRec(int32_t rec_idx) {
  MX_ASSERT(rec_idx == -2 || (rec_idx >= 0 && rec_idx < RecordCount()));
  FEditRow = rec_idx == -2 ? TRow(FFields.size()) : FRows[rec_idx];
  FEditIdx = rec_idx;
}

int32_t TMemoryTable::PostChanges() {
  MX_ASSERT(FEditIdx != -1);
  int32_t idx = FEditIdx;
  if (idx == -2) {
    FRows.push_back(FEditRow);
    idx = RecordCount() - 1;
  } else {
    FRows[idx] = FEditRow;
  }
  FEditIdx = -1;
  return idx;
}

void TMemoryTable::CancelChanges() { FEditIdx = -1; }

void TMemoryTable::SetFieldValue(int32_t fld_idx, const TVariant& fld_value) {
  MX_ASSERT(FEditIdx != -1);
  if (fld_idx < 0 || fld_idx >= FieldCount()) return;
  if (fld_value.IsEmptyOrNull())
    FEditRow[fld_idx].reset();
  else
    FEditRow[fld_idx] = VarToStr(fld_value);
}

void TMemoryTable::Load(std::vector<std::string> fields,
                        const std::vector<std::vector<std::string>>& rows) {
  FRows.clear();
  for (const auto& row : rows) {
    TRow r;
    for (const auto& text : row) r.push_back(text.empty() ? TCell() : TCell(text));
    r.resize(fields.size());
    FRows.push_back(std::move(r));
  }
  FFields = std::move(fields);
  FEditIdx = -1;
}

TComPtr<TMemoryTable> MakeTable(std::vector<std::string> fields,
                                std::vector<std::vector<std::string>> rows) {
  TComPtr<TMemoryTable> t = MakeObj<TMemoryTable>(std::vector<std::string>{}, std::vector<TRow>{});
  t->Load(std::move(fields), rows);
  return t;
}

}  // namespace morvex::testing
