#include "mysql_url.h"

#include <charconv>

namespace mxserve {

namespace {

// Offsets of the parts of a URL: [user, password) and [host, ...) within the text.
struct TParts {
  size_t User = 0, UserEnd = 0;  // user
  size_t Password = std::string_view::npos, PasswordEnd = 0;
  size_t Host = 0, Path = 0;
};

bool Split(std::string_view url, TParts& p) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view name = url.substr(0, scheme);
  if (name != "mysql" && name != "mariadb") return false;
  p.User = scheme + 3;
  p.Path = url.find('/', p.User);
  if (p.Path == std::string_view::npos) return false;
  size_t at = url.rfind('@', p.Path);
  if (at == std::string_view::npos || at < p.User) return false;
  p.Host = at + 1;
  size_t colon = url.find(':', p.User);
  if (colon != std::string_view::npos && colon < at) {
    p.UserEnd = colon;
    p.Password = colon + 1;
    p.PasswordEnd = at;
  } else {
    p.UserEnd = at;
  }
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size() || Hex(in[i + 1]) < 0 || Hex(in[i + 2]) < 0) return false;
    out += static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
    i += 2;
  }
  return true;
}

}  // namespace

std::string TMysqlUrl::Describe() const {
  std::string hosts;
  for (const TAddress& a : Addresses) {
    if (!hosts.empty()) hosts += ",";
    const bool v6 = a.Host.find(':') != std::string::npos;
    hosts += (v6 ? "[" : "") + a.Host + (v6 ? "]:" : ":") + std::to_string(a.Port);
  }
  return "mysql://" + User + "@" + hosts + "/" + Database;
}

bool ParseMysqlUrl(std::string_view url, TMysqlUrl& out, std::string& why) {
  TParts p;
  why = "expected mysql://USER[:PASSWORD]@HOST[:PORT]/DATABASE";
  if (!Split(url, p)) return false;
  out = TMysqlUrl();
  if (!Unescape(url.substr(p.User, p.UserEnd - p.User), out.User) || out.User.empty()) return false;
  if (p.Password != std::string_view::npos) {
    out.HasPassword = true;
    if (!Unescape(url.substr(p.Password, p.PasswordEnd - p.Password), out.Password)) return false;
  }
  std::string_view hosts = url.substr(p.Host, p.Path - p.Host);
  while (true) {
    const size_t comma = hosts.find(',');
    std::string_view host = hosts.substr(0, comma);
    TMysqlUrl::TAddress address;
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
      std::string_view port = host.substr(colon + 1);
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), address.Port);
      if (ec != std::errc() || end != port.data() + port.size() || address.Port == 0 ||
          address.Port > 65535) {
        why = "bad port in the database URL";
        return false;
      }
      host = host.substr(0, colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    address.Host = host;
    if (address.Host.empty()) return false;
    out.Addresses.push_back(std::move(address));
    if (comma == std::string_view::npos) break;
    hosts.remove_prefix(comma + 1);
  }
  if (!Unescape(url.substr(p.Path + 1), out.Database) || out.Database.empty()) return false;
  why.clear();
  return true;
}

void HideUrlPassword(char* arg) {
  std::string_view text(arg);
  size_t at = text.find("://");
  // An option written as --mysql=URL carries the URL after the "=".
  size_t start = text.rfind('=', at);
  start = start == std::string_view::npos || at == std::string_view::npos ? 0 : start + 1;
  TParts p;
  if (!Split(text.substr(start), p) || p.Password == std::string_view::npos) return;
  for (size_t i = start + p.Password; i < start + p.PasswordEnd; ++i) arg[i] = '*';
}

}  // namespace mxserve
