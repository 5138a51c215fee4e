/*
 * Gives exceptions their texts: a message is kept as passed, in Windows-1251, beside a UTF-8 copy
 * made at construction. Format fills templates from TFormatArg values, which view either a text
 * held elsewhere or digits of their own. SysErrorMessage turns an errno value into text of the
 * same encoding.
 */
#include "morvex/errors.h"

#include <cstring>
#include <utility>

#include "morvex/text.h"

namespace morvex {

// FMessageUtf8 is converted from the member, as the parameter has been moved from by then;
// FMessage must therefore stay declared before it.
EMorvexError::EMorvexError(std::string message, int32_t code, int32_t help_context)
    : FMessage(std::move(message)),
      FMessageUtf8(Win1251ToUtf8(FMessage)),
      FCode(code),
      FHelpContext(help_context) {}

EMorvexError::~EMorvexError() = default;

EAssertionFailed::EAssertionFailed(std::string_view text, const char* unit, int line)
    : EMorvexError(std::string(text) + " (" + unit + ", line " + std::to_string(line) + ")") {}
EAssertionFailed::~EAssertionFailed() = default;
EAbort::~EAbort() = default;
EServerAnswerError::~EServerAnswerError() = default;
EConvertError::~EConvertError() = default;
EListError::~EListError() = default;
EOSError::~EOSError() = default;

TFormatArg::TFormatArg(long long v) : FOwn(std::to_string(v)), FText(FOwn) {}

// A number's view must be rebound to this object's FOwn, since the copied view would dangle once
// `other` is gone.
TFormatArg::TFormatArg(const TFormatArg& other)
    : FOwn(other.FOwn), FText(other.OwnsText() ? std::string_view(FOwn) : other.FText) {}

TFormatArg& TFormatArg::operator=(const TFormatArg& other) {
  if (this != &other) {
    FOwn = other.FOwn;
    FText = other.OwnsText() ? std::string_view(FOwn) : other.FText;
  }
  return *this;
}

// Both %s and %d take the next argument's text, so "%d%% %s" with 50 and "ok" gives "50% ok". A
// placeholder without an argument stays as written, and surplus arguments are ignored.
std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '%' && i + 1 < fmt.size()) {
      char kind = fmt[i + 1];
      if (kind == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((kind == 's' || kind == 'd') && next != args.end()) {
        out += (next++)->Text();
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

namespace {

// strerror_r comes in two forms, chosen by the C library's feature macros: GNU returns the
// text, POSIX fills the buffer and returns 0.
[[maybe_unused]] const char* StrErrorText(const char* gnu_result, const char*) {
  return gnu_result;
}
[[maybe_unused]] const char* StrErrorText(int posix_result, const char* buffer) {
  return posix_result == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string SysErrorMessage(int err) {
  char buffer[256] = {};
  // Overload resolution on strerror_r's return type picks the matching StrErrorText.
  return Utf8ToWin1251(StrErrorText(strerror_r(err, buffer, sizeof(buffer)), buffer));
}

}  // namespace morvex
