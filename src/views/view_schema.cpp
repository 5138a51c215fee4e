/*
 * Tells where a view's data comes from: the dBASE type and size of one field, or the class, record
 * count and code page of the first usable table down the chain of base views.
 */
#include "morvex/view_schema.h"

#include "morvex/xml.h"
#include "reading/field_reader.h"
#include "tables/dbf_records.h"

namespace morvex {

bool GetDbfFieldInfo(IMorvex& mx, TFieldId fld, TDbfFieldInfo& info) {
  TComPtr<IFieldRoutes> routes = Supports<IFieldRoutes>(&mx);
  TComPtr<IMorvexTable> table;
  int32_t fld_idx = 0;
  // Position 0 of a dBASE table is the deletion flag, which has no descriptor.
  if (!routes || !routes->GetTableField(fld, table, fld_idx) || fld_idx == 0) return false;
  TComPtr<IDbfRecords> dbf = Supports<IDbfRecords>(table);
  TDbfFieldDef place;
  // `info` is filled only after this last check, so a false result leaves it as the caller passed
  // it.
  if (!dbf || !dbf->GetFieldPlace(fld_idx, place)) return false;
  info.Type = place.Type;
  info.Width = place.Length;
  info.Decimals = place.Decimals;
  return true;
}

bool GetSourceTable(IMorvex& mx, TSourceTable& table) {
  // A view whose definition has no "table" element, or whose table lacks IMorvexTable, is passed
  // over for its base view.
  for (TComPtr<IMorvexInside> view = Supports<IMorvexInside>(&mx); view;
       view = Supports<IMorvexInside>(view->BaseMorvex())) {
    TComPtr<IXmlNode> node = Supports<IXmlNode>(view->InitNode());
    TComPtr<IXmlNode> element;
    if (!node || !GetNode(node.Get(), "table", element)) continue;
    TComPtr<IMorvexTable> source = Supports<IMorvexTable>(view->Table());
    if (!source) continue;
    table.Class = NodeAsStr(element.Get(), "@class", "");
    table.RecordCount = source->RecordCount();
    TComPtr<IDbfRecords> dbf = Supports<IDbfRecords>(source);
    // A source without IDbfRecords gets an empty code page.
    table.CodePage = dbf ? (dbf->Records().Win1251 ? "1251" : "866") : "";
    return true;
  }
  return false;
}

}  // namespace morvex
