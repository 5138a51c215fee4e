// Small children for tests of views: a calculated field with a fixed text per record.
#pragma once

#include <functional>
#include <string>

#include "morvex/interfaces.h"

namespace morvex::testing {

// A calculated field named `name` whose value for a record is `compute(rec_id)`; an empty
// optional means no value. Writes are recorded in LastWritten.
class TLambdaCalcField : public TInterfacedObject, public ICalcField {
 public:
  using TCompute = std::function<std::optional<std::string>(TRecId)>;
  TLambdaCalcField(std::string name, TCompute compute)
      : FName(std::move(name)), FCompute(std::move(compute)) {}

  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<ICalcField>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
  }
  uint32_t AddRef() override { return TInterfacedObject::AddRef(); }
  uint32_t Release() override { return TInterfacedObject::Release(); }

  std::u16string FieldName() override;
  bool GetFieldValue(TRecId rec_id, int32_t value_type, void* fld_value) override;
  void SetFieldValue(const TVariant& fld_value) override { LastWritten = fld_value; }

  TVariant LastWritten;

 private:
  std::string FName;
  TCompute FCompute;
};

}  // namespace morvex::testing
