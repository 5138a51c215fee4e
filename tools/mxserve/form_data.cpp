/*
 * Cuts form data into pairs at "&" and each pair at its first "=", then decodes both halves byte
 * by byte into the map, without any character set conversion.
 */
#include "form_data.h"

namespace mxserve {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Decode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the input: "%4" fails as 0 + 2 >= 2, while "%41" gives 4 * 16
      // + 1 = 65, the byte "A".
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

// When a pair fails to decode, the pairs before it stay in `params`.
bool ParseFormData(std::string_view text, TParams& params) {
  std::string name, value;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (!Decode(pair.substr(0, eq), name)) return false;
    if (!Decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), value))
      return false;
    params.insert_or_assign(name, value);
  }
  return true;
}

}  // namespace mxserve
