// The interfaces that objects show across the boundary: per interface its identifiers, its
// vtable and its table of members for late-bound calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "morvex/morvex_com.h"
#include "morvex/types.h"

namespace morvex::server {

enum class TMemberKind : uint8_t { Method, PropGet, PropPut };

// Calls the member on `native` (the interface's library type) with the arguments of `params`
// and writes the result into `result` when it is not null. A wrong argument count or type
// raises TComFailure; the member's own failures pass through.
using TInvokeFn = void (*)(void* native, const DISPPARAMS& params, VARIANT* result);

// One row of an interface's member table.
struct TComMember {
  std::u16string_view Name;
  DISPID Id;
  TMemberKind Kind;
  TInvokeFn Invoke;
};

struct TComInterface {
  std::string_view Name;
  const GUID* Iid;
  // The interface that this one extends and answers for too (IMorvex for IMorvex2); null.
  const GUID* BaseIid;
  // The library interface behind it.
  TGUID NativeIid;
  // Derives from IDispatch; its members answer GetIDsOfNames and Invoke.
  bool Dual;
  const void* Vtbl;
  // The members in vtable order (for a dual interface), the base's first.
  std::span<const TComMember> Members;
};

// Every interface an object may show, default interfaces first: an object's default
// interface is the first of these that it answers.
std::span<const TComInterface* const> ComInterfaces();

}  // namespace morvex::server
