// TMXToMXTable: a table that reads another view, so that a view can stand on a registered
// view and see its fields and records, in its order and after its filter, as positions.
// It caches nothing: every call reflects the source's current state.
#pragma once

#include "morvex/interfaces.h"

namespace morvex {

class TMXToMXTable : public TInterfacedObject, public IMorvexTable, public IMorvexFieldKinds {
 public:
  // A table made by class identifier (or named in a definition) has no source; every method
  // then fails with "TMXToMXTable: не задано представление, из которого читать".
  TMXToMXTable() = default;
  explicit TMXToMXTable(TComPtr<IMorvex> source) : FSource(std::move(source)) {}

  bool QueryInterface(const TGUID& iid, void** obj) override;

  int32_t FieldCount() override;
  std::u16string FieldName(int32_t fld_idx) override;
  bool GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) override;
  // The kind of the source's field at the position.
  bool GetFieldKind(int32_t fld, TFieldKind& kind) override;
  int32_t RecordCount() override;
  bool GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) override;
  // The field positions -2 and -3 read the source's "ruid" and "rec_time".
  bool GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                     void* fld_value) override;
  void Refresh() override;
  void EditRec(int32_t rec_idx) override;
  // The position of the record that the source posted.
  int32_t PostChanges() override;
  void CancelChanges() override;
  void SetFieldValue(int32_t fld_idx, const TVariant& fld_value) override;
  // The position of the source's record in edit; -1 when none is in edit, -2 for a new one.
  int32_t CurEditRecIdx() override;

 private:
  IMorvex& Source();
  TComPtr<IMorvex> FSource;
};

}  // namespace morvex
