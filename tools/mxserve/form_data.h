// The parameters of a request: URL-encoded form data ("a=1&b=2", "+" a blank, "%XY" the byte
// XY), as the query of the URL and as a form body alike. Values are the bytes as sent
// (Windows-1251 for the library's clients).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace mxserve {

using TParams = std::map<std::string, std::string, std::less<>>;

// Adds the pairs of `text` to `params`, a later occurrence replacing an earlier one; a pair
// without "=" has an empty value. False for a "%" without two hexadecimal digits after it.
bool ParseFormData(std::string_view text, TParams& params);

}  // namespace mxserve
