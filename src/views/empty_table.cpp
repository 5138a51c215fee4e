#include "views/empty_table.h"

namespace morvex {

bool TEmptyTable::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexTable>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
}

}  // namespace morvex
