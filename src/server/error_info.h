// Failures at the boundary: what an exception becomes (a result code and a description), and
// the per-thread error information that MorvexGetErrorInfo hands out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morvex/morvex_com.h"

namespace morvex::server {

struct TFailure {
  HRESULT Code = E_FAIL;
  // UTF-16 of the message.
  std::u16string Description;
  uint32_t HelpContext = 0;
  // The failure is about an argument (TComFailure), not raised by the method.
  bool FromBoundary = false;
  // The argument's index in DISPPARAMS::rgvarg, -1 when unknown.
  int32_t ArgPosition = -1;
};

// Classifies the exception in flight; call only inside a catch block. EMorvexError gives
// E_FAIL with its message and help context, TComFailure its code and message, std::bad_alloc
// E_OUTOFMEMORY, any other std::exception E_FAIL with its what(), anything else E_UNEXPECTED.
TFailure CurrentFailure() noexcept;

// Makes `failure` this thread's error information: the interface `iid` failed in an object
// whose class `source` names. Replaces what the thread held.
void SetThreadErrorInfo(const GUID& iid, std::u16string_view source,
                        const TFailure& failure) noexcept;

// Records the exception in flight as the thread's error information and gives its code; call
// only inside a catch block.
HRESULT FailCall(const GUID& iid, std::u16string_view source) noexcept;

}  // namespace morvex::server
