// Base64 of RFC 4648 (the standard alphabet, "=" padding), as the remote protocol carries
// binary data inside XML answers and the login inside a query.
#pragma once

#include <string>
#include <string_view>

#include "morvex/export.h"

namespace morvex {

// The Base64 text of `bytes`, padded, on one line.
MORVEX_API std::string EncodeBase64(std::string_view bytes);

// The bytes of a Base64 text. White space anywhere is skipped (answers may wrap their lines)
// and the padding may be left out. A character outside the alphabet, a lone last character
// (a group of one, which holds no whole byte) or a character after the padding fails with
// EConvertError "Неверный текст Base64: ..." naming the position in the text.
MORVEX_API std::string DecodeBase64(std::string_view text);

}  // namespace morvex
