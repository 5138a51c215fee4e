/*
 * Registers the table class that holds nothing and answers interface queries, IMorvexTable before
 * the base class.
 */
#include "views/empty_table.h"

#include "foundation/registration.h"

namespace morvex {

MX_REGISTER_CLASS(EmptyTable, TEmptyTable);

bool TEmptyTable::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexTable>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
}

}  // namespace morvex
