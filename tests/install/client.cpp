// A program of a user of the library, built against the installed tree only: a table class of
// its own, written from the public headers, under a view with one of the library's limits; the
// process's registry shared with the library's views; failures of the library caught by type.
// Prints "client: ok" and exits 0 when everything holds, or names what did not.
#include <cstdio>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/numbers.h"
#include "morvex/registry.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/version.h"
#include "morvex/xml.h"

namespace {

using namespace morvex;

// Two fields, "id" and "name", of three rows held in memory; "ruid" is the row's position.
class TRowsTable : public TInterfacedObject, public IMorvexTable, public IXMLDefinable {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexTable, IXMLDefinable>(this, iid, obj) ||
           TInterfacedObject::QueryInterface(iid, obj);
  }

  void Init(IInterface* xml_def) override {
    TComPtr<IXmlNode> node = Supports<IXmlNode>(xml_def);
    if (!node) throw EMorvexError("TRowsTable.Init: no node");
    FPrefix = NodeAsStr(node.Get(), "@prefix", "");
  }

  int32_t FieldCount() override { return 2; }
  std::u16string FieldName(int32_t fld_idx) override {
    if (fld_idx < 0 || fld_idx >= 2) throw EListError("TRowsTable.FieldName");
    return fld_idx == 0 ? u"ID" : u"Name";
  }
  bool GetFieldIdx(const std::u16string& fld_name, int32_t& fld_idx) override {
    if (fld_name != u"ID" && fld_name != u"Name") return false;
    fld_idx = fld_name == u"ID" ? 0 : 1;
    return true;
  }
  int32_t RecordCount() override { return static_cast<int32_t>(FRows.size()); }
  bool GetRecIdx(const std::u16string& ruid, int32_t& rec_idx) override {
    return TryStrToInt(WideToWin1251(ruid), rec_idx);
  }
  bool GetFieldValue(int32_t rec_idx, int32_t fld_idx, int32_t value_type,
                     void* fld_value) override {
    if (fld_idx == mxfRecName) return rec_idx >= 0 && SetOutValue(rec_idx, value_type, fld_value);
    if (rec_idx < 0 || rec_idx >= RecordCount() || fld_idx < 0 || fld_idx >= 2) return false;
    if (fld_idx == 0) return SetOutValue(FRows[rec_idx].first, value_type, fld_value);
    return SetOutValue(std::string_view(FPrefix + FRows[rec_idx].second), value_type, fld_value);
  }
  void Refresh() override {}
  void EditRec(int32_t) override { throw EMorvexError("TRowsTable: read only"); }
  int32_t PostChanges() override { return -1; }
  void CancelChanges() override {}
  void SetFieldValue(int32_t, const TVariant&) override {}
  int32_t CurEditRecIdx() override { return -1; }

 private:
  std::string FPrefix;
  std::vector<std::pair<int32_t, std::string>> FRows = {{1, "one"}, {2, "two"}, {3, "three"}};
};

int failures = 0;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "client: %s\n", what);
  ++failures;
}

TComPtr<IMorvex> Open(const char* definition) {
  TComPtr<IXmlNode> root = CreateDOMDocument(definition)->DocumentElement();
  return Supports<IMorvex>(OskanFactory().CreateFromNode(root.Get()));
}

std::string Text(IMorvex* mx, int32_t rec_idx, const char16_t* field) {
  std::string value;
  if (!GetFieldValue(mx, mx->RecIdByIdx(rec_idx), mx->FieldIdByName(field), value)) return "-";
  return value;
}

}  // namespace

int main() {
  try {
    OskanFactory().Register("ClientRows",
                            [] { return TComPtr<IInterface>(MakeObj<TRowsTable>()); });
    TComPtr<IMorvex> mx =
        Open(R"(<morvex class="MX.Morvex"><table class="MX.ClientRows" prefix="n-"/>)"
             R"(<lim><limit class="MX.IntLimit" field="id" min="2"/></lim></morvex>)");
    Check(static_cast<bool>(mx), "the definition gives no view");
    Check(mx->RecordCount() == 2, "the limit does not filter the client's table");
    Check(Text(mx.Get(), 0, u"name") == "n-two", "the view reads a wrong value");
    Check(WideToUtf8(mx->FieldName(mx->FieldIdByIdx(1))) == "name", "a wrong field name");

    // The library's failures reach the client as their own types.
    bool caught = false;
    try {
      mx->FieldIdByName(u"nosuch");
    } catch (const EMorvexError& e) {
      caught = e.MessageUtf8() == "TMorvex.FieldIdByName: Не могу найти поле \"nosuch\"";
    }
    Check(caught, "EMorvexError of a view not caught by type");
    caught = false;
    try {
      StrToInt("x");
    } catch (const EConvertError&) {
      caught = true;
    }
    Check(caught, "EConvertError not caught by type");
    caught = false;
    try {
      Open(R"(<morvex class="MX.Morvex" based-on="rows"/>)");
    } catch (const EAssertionFailed&) {
      caught = true;
    }
    Check(caught, "a name nobody registered is found");

    // A view the client registers in the process's registry is one that definitions stand on.
    MorvexFactory()->RegisterMX(u"rows", mx.Get(), false);
    TComPtr<IMorvex> based = Open(R"(<morvex class="MX.Morvex" based-on="rows"/>)");
    Check(based && based->Level() == 2 && based->RecordCount() == 2,
          "a definition does not stand on the registered view");
    Check(based && Text(based.Get(), 1, u"name") == "n-three", "the based view reads wrong");
    MorvexFactory()->UnRegisterMX(u"rows");

    Check(std::string(MorvexVersion()).find('.') != std::string::npos, "no version");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "client: unexpected failure: %s\n", e.what());
    return 1;
  }
  if (failures) return 1;
  std::printf("client: ok\n");
  return 0;
}
