// A table held in memory, for tests of views: named fields, rows of texts (a missing value is
// std::nullopt), "ruid" the row index. It edits one row at a time like the file tables do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "morvex/interfaces.h"

namespace morvex::testing {

using TCell = std::optional<std::string>;  // Windows-1251 text
using TRow = std::vector<TCell>;

class TMemoryTable : public TInterfacedObject, public IMorvexTable {
 public:
  TMemoryTable(std::vector<std::string> fields, std::vector<TRow> rows);

  bool QueryInterface(const TGUID& iid, void** obj) override;

  int32_t FieldCount() override { return static_cast<int32_t>(FFields.size()); }
  std::u16string FieldName(int32_t fld_idx) override;
  bool GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) override;
  int32_t RecordCount() override { return static_cast<int32_t>(FRows.size()); }
  bool GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) override;
  bool GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                     void* fld_value) override;
  void Refresh() override { ++FRefreshCount; }
  void EditRec(int32_t rec_idx) override;
  int32_t PostChanges() override;
  void CancelChanges() override;
  void SetFieldValue(int32_t fld_idx, const TVariant& fld_value) override;
  int32_t CurEditRecIdx() override { return FEditIdx; }

  // Replaces the fields and rows; "" stands for a missing value.
  void Load(std::vector<std::string> fields, const std::vector<std::vector<std::string>>& rows);
  const std::vector<TRow>& Rows() const { return FRows; }
  int RefreshCount() const { return FRefreshCount; }

 private:
  std::vector<std::string> FFields;
  std::vector<TRow> FRows;
  int32_t FEditIdx = -1;
  TRow FEditRow;
  int FRefreshCount = 0;
};

// A table of `fields` whose rows are given as texts; "" stands for a missing value.
TComPtr<TMemoryTable> MakeTable(std::vector<std::string> fields,
                                std::vector<std::vector<std::string>> rows);

}  // namespace morvex::testing
