/*
 * Builds a field's reader from the routes its view adds; a view without IFieldRoutes adds none.
 */
#include "reading/field_reader.h"

namespace morvex {

TFieldReader TFieldReader::WithRoutes(IMorvex* view, TFieldId fld_id) {
  TFieldReader reader(view, fld_id);
  if (TComPtr<IFieldRoutes> source = Supports<IFieldRoutes>(view))
    source->AddFieldRoutes(fld_id, reader);
  return reader;
}

void TFieldReader::AddRoute(int32_t level, TComPtr<IMorvexTable> table, int32_t fld_idx) {
  // The first route added for a level wins; a later one is ignored.
  if (level < 0 || !table || RouteOf(MakeCompoundId(static_cast<uint8_t>(level), 0))) return;
  TRoute route;
  route.Level = level;
  if (TComPtr<IDbfRecords> dbf = Supports<IDbfRecords>(table))
    if (dbf->GetFieldPlace(fld_idx, route.Place)) route.Dbf = &dbf->Records();
  route.Table = std::move(table);
  route.Field = fld_idx;
  // A negative Level marks FFirst as still unfilled; routes after the first go to FMore.
  if (FFirst.Level < 0)
    FFirst = std::move(route);
  else
    FMore.push_back(std::move(route));
}

}  // namespace morvex
