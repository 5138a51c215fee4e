// What a call raises, for tests that compare the system's messages.
#pragma once

#include <string>

#include "morvex/errors.h"

namespace morvex::testing {

// What `action` raised: the class (ClassName) and the Windows-1251 message of its
// EMorvexError, or "no failure" for both.
struct TFailure {
  std::string Class = "no failure";
  std::string Message = "no failure";
};
template <class F>
TFailure FailureWithClassOf(F&& action) {
  try {
    action();
  } catch (const EMorvexError& e) {
    return {e.ClassName(), e.Message()};
  }
  return {};
}

// The Windows-1251 message of the EMorvexError that `action` raises, or "no failure".
template <class F>
std::string FailureOf(F&& action) {
  return FailureWithClassOf(action).Message;
}

}  // namespace morvex::testing
