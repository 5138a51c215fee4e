// A small HTTP client for tests, over libcurl: one request, the whole answer.
#pragma once

#include <string>
#include <string_view>

namespace morvex::testing {

struct THttpAnswer {
  long Status = 0;      // 0 when no answer came; Error says why
  std::string Headers;  // the raw header lines
  std::string XStatus;  // the value of "X-Status", empty when absent
  std::string Body;
  std::string Error;
};

THttpAnswer HttpGet(const std::string& url);
// POSTs `body` as application/x-www-form-urlencoded.
THttpAnswer HttpPost(const std::string& url, std::string_view body);

// The URL encoding of the library's clients: letters, digits, "-", "." and "_" as they are,
// a blank as "+", every other byte as "%XY".
std::string UrlEncode(std::string_view bytes);

}  // namespace morvex::testing
