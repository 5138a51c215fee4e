// Base64, the standard alphabet of RFC 4648 with "=" padding: how binary record data and the
// record index travel inside XML answers, and how a login travels in a query.
#pragma once

#include <string>
#include <string_view>

#include "morvex/export.h"

namespace morvex {

// The Base64 text of `bytes`, padded, without line breaks.
MORVEX_API std::string Base64Encode(std::string_view bytes);
// Decodes `text` into `bytes`. Blanks and line breaks (codes 9, 10, 13, 32) anywhere are
// skipped; padding may be left out. False, and `bytes` unspecified, for any other character
// outside the alphabet, for "=" followed by more data, and for a length that no encoding has
// (one character over a multiple of four).
MORVEX_API bool TryBase64Decode(std::string_view text, std::string& bytes);

}  // namespace morvex
