// The one error channel of the library: exceptions derived from EMorvexError.
//
// A message is Windows-1251 text in the system's own words; MessageUtf8() (and what()) give
// its UTF-8 rendering for hosts and logs. Internal consistency checks go through MX_ASSERT,
// which appends the unit's name and the line; input (a user's, a file's, a server's answer)
// never reaches an assertion: it fails with its own message.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "morvex/export.h"

namespace morvex {

class MORVEX_API EMorvexError : public std::exception {
 public:
  explicit EMorvexError(std::string message, int32_t code = 0, int32_t help_context = 0);
  // Defined in the library, so that the class's type information is the library's one copy,
  // which a client catches by type.
  ~EMorvexError() override;

  // Windows-1251 text.
  const std::string& Message() const { return FMessage; }
  const std::string& MessageUtf8() const { return FMessageUtf8; }
  const char* what() const noexcept override { return FMessageUtf8.c_str(); }
  int32_t Code() const { return FCode; }
  // A number an error carries besides its message: kStaleDataHelpContext (morvex/codes.h)
  // marks stale remote data, 0 any other error.
  int32_t HelpContext() const { return FHelpContext; }
  // The name of the error's class, as messages that quote a failure show it.
  virtual const char* ClassName() const { return "EMorvexError"; }

 private:
  std::string FMessage;
  std::string FMessageUtf8;
  int32_t FCode;
  int32_t FHelpContext;
};

// An internal consistency check failed: "Assertion failure" or the given text, then
// " (<unit>, line <n>)".
class MORVEX_API EAssertionFailed : public EMorvexError {
 public:
  EAssertionFailed(std::string_view text, const char* unit, int line);
  ~EAssertionFailed() override;
  const char* ClassName() const override { return "EAssertionFailed"; }
};

// Raised after a failure that was already logged and reported to the event receiver.
class MORVEX_API EAbort : public EMorvexError {
 public:
  using EMorvexError::EMorvexError;
  ~EAbort() override;
  const char* ClassName() const override { return "EAbort"; }
};

// A server's answer that does not hold what the protocol says: a field list without the
// table's key field, record data of another field list than the table's or with a type code
// no value has, a record under a key the table's index lacks, a packed answer whose checksum
// or length is not its header's. The message is the system's text for the fault; what the
// table read before it stays. Bad data from outside, where EAssertionFailed is a fault of the
// library.
class MORVEX_API EServerAnswerError : public EMorvexError {
 public:
  using EMorvexError::EMorvexError;
  ~EServerAnswerError() override;
  const char* ClassName() const override { return "EServerAnswerError"; }
};

// A text that is not a number or a value that does not convert.
class MORVEX_API EConvertError : public EMorvexError {
 public:
  using EMorvexError::EMorvexError;
  ~EConvertError() override;
  const char* ClassName() const override { return "EConvertError"; }
};

// A position outside a list.
class MORVEX_API EListError : public EMorvexError {
 public:
  using EMorvexError::EMorvexError;
  ~EListError() override;
  const char* ClassName() const override { return "EListError"; }
};

// A failure of the operating system; the message carries strerror(errno).
class MORVEX_API EOSError : public EMorvexError {
 public:
  using EMorvexError::EMorvexError;
  ~EOSError() override;
  const char* ClassName() const override { return "EOSError"; }
};

// Codes (EMorvexError::Code) of the failures of a value that a table refuses to store.
// The value's stored form is longer than its field.
inline constexpr int32_t kValueTooWide = 1001;
// The value is no value of its field's type (a number, a date, a logical).
inline constexpr int32_t kValueOfWrongType = 1002;
// The value holds a character that the code page of its table lacks.
inline constexpr int32_t kCharNotInCodePage = 1003;

// One argument of Format: a narrow text or an integer. A text argument refers to the caller's
// text, which must outlive the Format call (as a temporary of the same expression does); an
// integer argument holds its own digits, also in copies.
class MORVEX_API TFormatArg {
 public:
  TFormatArg(std::string_view s) : FText(s) {}                            // NOLINT
  TFormatArg(const std::string& s) : FText(s) {}                          // NOLINT
  TFormatArg(const char* s) : FText(s) {}                                 // NOLINT
  TFormatArg(int v) : TFormatArg(static_cast<long long>(v)) {}            // NOLINT
  TFormatArg(unsigned v) : TFormatArg(static_cast<long long>(v)) {}       // NOLINT
  TFormatArg(long v) : TFormatArg(static_cast<long long>(v)) {}           // NOLINT
  TFormatArg(long long v);                                                // NOLINT
  TFormatArg(unsigned long v) : TFormatArg(static_cast<long long>(v)) {}  // NOLINT
  TFormatArg(const TFormatArg& other);
  TFormatArg& operator=(const TFormatArg& other);
  std::string_view Text() const { return FText; }

 private:
  bool OwnsText() const { return !FOwn.empty(); }

  std::string FOwn;
  std::string_view FText;
};

// Fills "%s" and "%d" placeholders in order ("%%" is a percent sign), as the system's
// messages are written. Surplus placeholders stay as they are; surplus arguments are dropped.
MORVEX_API std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args);

// The system's text for the last error of the operating system (strerror of errno), in
// Windows-1251.
MORVEX_API std::string SysErrorMessage(int err);

}  // namespace morvex

// Each source file names its unit once: MX_UNIT("UMorvex");
#define MX_UNIT(name) [[maybe_unused]] static constexpr const char* kMxUnit = name

// Fails with "Assertion failure (<unit>, line <n>)" unless `cond` holds.
#define MX_ASSERT(cond)                                                                    \
  do {                                                                                     \
    if (!(cond)) throw ::morvex::EAssertionFailed("Assertion failure", kMxUnit, __LINE__); \
  } while (0)
// Fails with "<text> (<unit>, line <n>)" unless `cond` holds; `text` is Windows-1251.
#define MX_ASSERT_MSG(cond, text)                                             \
  do {                                                                        \
    if (!(cond)) throw ::morvex::EAssertionFailed((text), kMxUnit, __LINE__); \
  } while (0)
// Fails unconditionally with the given text.
#define MX_FAIL_ASSERT(text) throw ::morvex::EAssertionFailed((text), kMxUnit, __LINE__)
