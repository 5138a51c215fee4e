// TEmptyTable: a table without fields and records, for a view whose fields all come from
// calculated fields or its base view. None of its methods fails.
#pragma once

#include "morvex/interfaces.h"

namespace morvex {

class TEmptyTable : public TInterfacedObject, public IMorvexTable {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  int32_t FieldCount() override { return 0; }
  std::u16string FieldName(int32_t) override { return {}; }
  bool GetFieldIdx(const std::u16string&, int32_t&) override { return false; }
  int32_t RecordCount() override { return 0; }
  bool GetRecIdx(const std::u16string&, int32_t&) override { return false; }
  bool GetFieldValue(int32_t, int32_t, int32_t, void*) override { return false; }
  void Refresh() override {}
  void EditRec(int32_t) override {}
  int32_t PostChanges() override { return -1; }
  void CancelChanges() override {}
  void SetFieldValue(int32_t, const TVariant&) override {}
  int32_t CurEditRecIdx() override { return -1; }
};

}  // namespace morvex
