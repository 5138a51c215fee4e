/*
 * Builds a reader by asking the view once for the routes of a field, so that later reads can go
 * straight to its tables. A view that does not answer IFieldRoutes leaves the reader without
 * routes, and its reads go through the view's GetFieldValue.
 */
#include "views/field_reader.h"

namespace morvex {

TFieldReader TFieldReader::WithRoutes(IMorvex* view, TFieldId fld_id) {
  TFieldReader reader(view, fld_id);
  if (TComPtr<IFieldRoutes> source = Supports<IFieldRoutes>(view))
    source->AddFieldRoutes(fld_id, reader);
  return reader;
}

void TFieldReader::AddRoute(int32_t level, TComPtr<IMorvexTable> table, int32_t fld_idx) {
  if (level < 0 || !table) return;
  if (static_cast<size_t>(level) >= FRoutes.size()) FRoutes.resize(level + 1);
  TRoute& route = FRoutes[level];
  route = TRoute{};
  if (TComPtr<IDbfRecords> dbf = Supports<IDbfRecords>(table))
    if (dbf->GetFieldPlace(fld_idx, route.Place)) route.Dbf = &dbf->Records();
  // Moved only here, since the Supports call above still needs the pointer.
  route.Table = std::move(table);
  route.Field = fld_idx;
}

}  // namespace morvex
