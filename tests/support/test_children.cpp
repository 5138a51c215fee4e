/*
 * Supplies view children whose data come from a callback or from attributes of their XML node.
 * RegisterTestClasses ties names to creators; an object made that way starts empty and must be
 * initialized from its node before use. The limit and the comparer look up their field's id at
 * that point, then read each record's text through the view.
 */
#include "support/test_children.h"

#include "morvex/text.h"
#include "morvex/values.h"

namespace morvex::testing {

std::u16string TLambdaCalcField::FieldName() { return Win1251ToWide(FName); }

bool TLambdaCalcField::GetFieldValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  std::optional<std::string> v = FCompute(rec_id);
  // Without a value the result is false and `fld_value` is left untouched.
  return v && SetOutValue(std::string_view(*v), value_type, fld_value);
}

}  // namespace morvex::testing

#include "foundation/child_object.h"
#include "morvex/factory.h"
#include "morvex/xml.h"
#include "support/memory_table.h"

namespace morvex::testing {

namespace {

// Empty text gives no items, but empty pieces elsewhere are kept: "a,,b" gives "a", "" and "b",
// and "a," gives "a" and "".
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    // After the last separator `end` is npos, so the count is far too large and substr stops at
    // the end of the text.
    out.push_back(s.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

class TNodeTable : public TMemoryTable, public IXMLDefinable {
 public:
  TNodeTable() : TMemoryTable({}, {}) {}
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IXMLDefinable>(this, iid, obj) || TMemoryTable::QueryInterface(iid, obj);
  }
  void Init(IInterface* xml_def) override {
    TComPtr<IXmlNode> node = Supports<IXmlNode>(xml_def);
    std::vector<std::vector<std::string>> rows;
    // Rows are cut at ";" first, then cells at ",": "1,x;2,y" becomes {"1", "x"} and {"2", "y"}.
    // Nothing is quoted, so a cell can't hold either character.
    for (const std::string& row : Split(NodeAsStr(node.Get(), "@rows", ""), ';'))
      rows.push_back(Split(row, ','));
    Load(Split(NodeAsStr(node.Get(), "@fields", ""), ','), rows);
  }
};

class TNodeCalc : public TMorvexChildObject, public ICalcField {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<ICalcField>(this, iid, obj) || TMorvexChildObject::QueryInterface(iid, obj);
  }
  std::u16string FieldName() override { return Win1251ToWide(FName); }
  // The record id is ignored: each record shows the same text.
  bool GetFieldValue(TRecId, int32_t value_type, void* fld_value) override {
    return SetOutValue(std::string_view(FValue), value_type, fld_value);
  }
  void SetFieldValue(const TVariant&) override {}

 protected:
  void OwnInit(IXmlNode* node) override {
    // Shared by the child classes here, so it holds the view of whichever was initialized last.
    LastParent = GetMorvex();
    FName = NodeAsStrOrDie(node, "@name");
    FValue = NodeAsStr(node, "@value", "");
  }

 private:
  std::string FName, FValue;
};

class TNodeLimit : public TMorvexChildObject, public IMorvexLimit {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexLimit>(this, iid, obj) || TMorvexChildObject::QueryInterface(iid, obj);
  }
  // A record whose field can't be read fails, even when `eq` is empty. The match is exact, letter
  // case included.
  bool Meets(TRecId rec_id) override {
    std::string v;
    return GetMorvex()->GetFieldValue(rec_id, FField, vtString, &v) && v == FEq;
  }
  // Adds no ids to the tree; the condition is tested in Meets alone.
  bool RecIdMeets(TIntKeyAVLtree&) override { return false; }
  std::u16string LimitInfo() override { return u"TNodeLimit"; }
  std::u16string SQLLimit() override { return {}; }

 protected:
  void OwnInit(IXmlNode* node) override {
    LastParent = GetMorvex();
    FField = GetMorvex()->FieldIdByName(Win1251ToWide(NodeAsStrOrDie(node, "@field")));
    FEq = NodeAsStr(node, "@eq", "");
  }

 private:
  TFieldId FField = 0;
  std::string FEq;
};

class TNodeCmp : public TMorvexChildObject, public IMorvexSort {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexSort>(this, iid, obj) || TMorvexChildObject::QueryInterface(iid, obj);
  }
  // The call's result is ignored and `v` starts empty, so a field that writes nothing sorts as
  // empty text.
  TVariant GetValue(TRecId rec_id) override {
    std::string v;
    GetMorvex()->GetFieldValue(rec_id, FField, vtString, &v);
    return TVariant(v);
  }
  int32_t Compare(const TVariant& a, const TVariant& b) override {
    return CompareStr(a.AsNarrowRaw(), b.AsNarrowRaw());
  }

 protected:
  void OwnInit(IXmlNode* node) override {
    LastParent = GetMorvex();
    FField = GetMorvex()->FieldIdByName(Win1251ToWide(NodeAsStrOrDie(node, "@field")));
  }

 private:
  TFieldId FField = 0;
};

}  // namespace

void RegisterTestClasses() {
  TObjectFactory& f = OskanFactory();
  // The creators run on each request and return a new object, so two children of one class don't
  // share their attributes.
  f.Register("TestTable", [] { return TComPtr<IInterface>(MakeObj<TNodeTable>()); });
  f.Register("TestCalc", [] { return TComPtr<IInterface>(MakeObj<TNodeCalc>()); });
  f.Register("TestLimit", [] { return TComPtr<IInterface>(MakeObj<TNodeLimit>()); });
  f.Register("TestCmp", [] { return TComPtr<IInterface>(MakeObj<TNodeCmp>()); });
}

}  // namespace morvex::testing
