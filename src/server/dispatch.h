// Late binding: the IDispatch side of every dual interface, driven by the interface's member
// table.
#pragma once

#include <cstdint>

#include "morvex/morvex_com.h"
#include "server/com_object.h"

namespace morvex::server {

// Names compare case-insensitively (ASCII letters, as every member name is). A name of the
// slot's own interface gives its member identifier; a name found only on another dual
// interface of the same object gives that member's identifier plus 65536 times (the other
// slot's index + 1), so that a host holding the object's IDispatch reaches every member by
// name. Parameter names (names after the first) are not known: DISPID_UNKNOWN for them and
// DISP_E_UNKNOWNNAME.
HRESULT DispatchGetIDsOfNames(const TComSlot& slot, const IID* riid, OLECHAR** names,
                              uint32_t count, DISPID* ids);

// Calls the member: DISPATCH_PROPERTYPUT (or PUTREF) selects a property's put member, any
// other flags its get member or the method. Named arguments other than DISPID_PROPERTYPUT of
// a put: DISP_E_NONAMEDARGS. A wrong argument count or type answers DISP_E_BADPARAMCOUNT or
// DISP_E_TYPEMISMATCH (with *arg_err the argument's index in rgvarg); a failure of the member
// answers DISP_E_EXCEPTION with the message in *excep_info. Either way the thread's error
// information is set.
HRESULT DispatchInvoke(const TComSlot& slot, DISPID id, const IID* riid, uint16_t flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep_info,
                       uint32_t* arg_err);

}  // namespace morvex::server
