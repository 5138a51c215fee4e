// What a call raises, for tests that compare the system's messages.
#pragma once

#include <string>

#include "morvex/errors.h"

namespace morvex::testing {

// The Windows-1251 message of the EMorvexError that `action` raises, or "no failure".
template <class F>
std::string FailureOf(F&& action) {
  try {
    action();
  } catch (const EMorvexError& e) {
    return e.Message();
  }
  return "no failure";
}

}  // namespace morvex::testing
