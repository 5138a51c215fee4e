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

  std::u16string FieldName() override;
  bool GetFieldValue(TRecId rec_id, int32_t value_type, void* fld_value) override;
  void SetFieldValue(const TVariant& fld_value) override { LastWritten = fld_value; }

  TVariant LastWritten;

 private:
  std::string FName;
  TCompute FCompute;
};

}  // namespace morvex::testing

namespace morvex::testing {

// Registers the test-only classes with the object factory (idempotent):
//   "MX.TestTable"  fields="a,b" rows="1,x;2,y"   an in-memory table ("" cells are missing)
//   "MX.TestCalc"   name="n" value="text"          a calculated field with a fixed text
//   "MX.TestLimit"  field="a" eq="1"               passes records whose field equals `eq`
//   "MX.TestCmp"    field="a"                      orders by the field's text
// Each child records the view it was given in LastParent.
void RegisterTestClasses();
inline IMorvex* LastParent = nullptr;

}  // namespace morvex::testing
