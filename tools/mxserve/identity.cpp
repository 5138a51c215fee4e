/*
 * Turns request parameters into a TIdentity, checks it against the users file and formats it for
 * the log. A login or sid that is missing or malformed becomes none instead of an error, and
 * Allows then refuses it. Logins from both sides are held in Windows-1251, so they compare byte
 * for byte.
 */
#include "identity.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

#include "morvex/base64.h"
#include "morvex/errors.h"
#include "morvex/text.h"

namespace mxserve {

namespace {

// The bytes of a Base64 text; none for a text that is no Base64.
std::optional<std::string> FromBase64(std::string_view text) {
  try {
    return morvex::DecodeBase64(text);
  } catch (const morvex::EConvertError&) {
    return std::nullopt;
  }
}

std::string Param(const TParams& params, std::string_view name) {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// Printable UTF-8 of a Windows-1251 text: control characters, quotes and backslashes escaped.
std::string LogText(std::string_view ansi) {
  std::string safe;
  for (char c : ansi) {
    unsigned char u = static_cast<unsigned char>(c);
    // A line feed, byte 10, becomes "\x0a": 10 >> 4 is 0 and 10 & 15 is 10, the digit "a".
    // Escaping the backslash too keeps a literal "\x0a" in the input distinct from an escaped
    // byte.
    if (u < 32 || u == 127 || c == '"' || c == '\\') {
      static constexpr char kHex[] = "0123456789abcdef";
      safe += "\\x";
      safe += kHex[u >> 4];
      safe += kHex[u & 15];
    } else {
      safe += c;
    }
  }
  return morvex::Win1251ToUtf8(safe);
}

}  // namespace

TIdentity ReadIdentity(const TParams& params) {
  TIdentity id;
  if (auto it = params.find("login"); it != params.end()) id.Login = FromBase64(it->second);
  if (auto it = params.find("sid"); it != params.end() && !it->second.empty()) {
    const std::string& hex = it->second;
    uint32_t v = 0;
    // Read as unsigned so that negative numbers fit: "ffffffff" is 4294967295 and becomes -1. Nine
    // digits such as "100000000" overflow, and "1g" stops before its end; both leave Sid none.
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    if (ec == std::errc() && end == hex.data() + hex.size()) id.Sid = static_cast<int32_t>(v);
  }
  id.Uid = Param(params, "uid");
  id.Cid = Param(params, "cid");
  if (auto decoded = FromBase64(id.Cid)) id.Cid = *decoded;
  return id;
}

std::string DescribeIdentity(const TIdentity& identity) {
  std::string line = "login=";
  // An absent login is logged as a bare -, an empty one as "".
  line += identity.Login ? "\"" + LogText(*identity.Login) + "\"" : "-";
  line += identity.Sid ? " sid=***" : " sid=-";
  line += " uid=\"" + LogText(identity.Uid) + "\"";
  line += " cid=\"" + LogText(identity.Cid) + "\"";
  return line;
}

TUsers TUsers::Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the users file " + path);
  TUsers users;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view text = morvex::TrimView(line);
    if (text.empty() || text[0] == '#') continue;
    // The line is already trimmed, so the last blank stands before the sid: "John Smith -12" gives
    // the login "John Smith" and the sid -12. A line of one word is an error, even when it is a
    // number.
    size_t blank = text.find_last_of(" \t");
    int32_t sid = 0;
    std::string_view word = blank == std::string_view::npos ? text : text.substr(blank + 1);
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), sid);
    if (blank == std::string_view::npos || ec != std::errc() || end != word.data() + word.size())
      throw std::runtime_error(path + ":" + std::to_string(number) +
                               ": expected \"login sid\" with a decimal sid");
    users.FUsers.push_back({morvex::Utf8ToWin1251(morvex::TrimView(text.substr(0, blank))), sid});
  }
  return users;
}

bool TUsers::Allows(const TIdentity& identity) const {
  if (!identity.Login || !identity.Sid) return false;
  for (const TUser& u : FUsers)
    if (u.Login == *identity.Login && u.Sid == *identity.Sid) return true;
  return false;
}

}  // namespace mxserve
