/*
 * Decides from the Host, Origin and Sec-Fetch-Site headers whether a request may be served, which
 * keeps pages of other sites from using the server through a visitor's browser. Check is the
 * entry: it gives 0 to go on, or an HTTP status with the reason in `why`. An origin that is not
 * listed is split like a Host header and held to the same host rule.
 */
#include "request_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <utility>

#include "morvex/text.h"

namespace mxserve {

namespace {

bool IsIpAddress(const std::string& text) {
  in6_addr v6;
  in_addr v4;
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// The host and the port of "host", "host:port", "[v6]" or "[v6]:port"; false when the text is
// none of these. The port is 0 when none is given.
bool SplitHostPort(std::string_view text, std::string& host, unsigned& port) {
  port = 0;
  std::string_view rest;
  // Brackets set an IPv6 address apart from its port: "[::1]:8080" gives "::1" and 8080. A bare
  // "::1" is cut at its first colon, leaves an empty host and is refused.
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (host.empty()) return false;
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() == 1) return false;
  rest.remove_prefix(1);
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  // The whole rest must be digits, so "80x" fails. A written port 0 fails as well, which leaves 0
  // free to mean that none was given.
  return ec == std::errc() && end == rest.data() + rest.size() && port > 0 && port < 65536;
}

}  // namespace

TRequestPolicy::TRequestPolicy(std::string address, std::vector<std::string> server_names,
                               std::vector<std::string> origins)
    : FAddress(std::move(address)),
      FServerNames(std::move(server_names)),
      FOrigins(std::move(origins)) {
  FWildcard = FAddress == "0.0.0.0" || FAddress == "::";
  FLoopback = FAddress.starts_with("127.") || FAddress == "::1";
}

bool TRequestPolicy::AllowedHost(std::string_view host) const {
  const std::string name(host);
  if (morvex::SameAsciiText(name, FAddress)) return true;
  for (const std::string& n : FServerNames)
    if (morvex::SameAsciiText(name, n)) return true;
  if ((FLoopback || FWildcard) && morvex::SameAsciiText(name, "localhost")) return true;
  // A page can only come by a name: an address itself cannot be rebound.
  return FWildcard && IsIpAddress(name);
}

bool TRequestPolicy::AllowedOrigin(std::string_view origin) const {
  // Listed origins are compared whole, scheme included; anything else must be plain http, so an
  // https origin passes only when listed.
  for (const std::string& o : FOrigins)
    if (morvex::SameAsciiText(origin, o)) return true;
  constexpr std::string_view kHttp = "http://";
  if (origin.size() <= kHttp.size() ||
      !morvex::SameAsciiText(origin.substr(0, kHttp.size()), kHttp))
    return false;
  std::string host;
  unsigned port;
  if (!SplitHostPort(origin.substr(kHttp.size()), host, port)) return false;
  return AllowedHost(host) && (port ? port : 80) == FPort;
}

unsigned TRequestPolicy::Check(const THttpRequest& request, std::string& why) const {
  if (const std::optional<std::string_view> host = request.Header("Host")) {
    std::string name;
    unsigned port;
    if (!SplitHostPort(morvex::TrimView(*host), name, port) || !AllowedHost(name)) {
      why = "this server does not answer for the host \"" + std::string(*host) + "\"";
      return 421;
    }
  }
  const std::optional<std::string_view> origin = request.Header("Origin");
  if (origin && !AllowedOrigin(morvex::TrimView(*origin))) {
    why = "requests from pages of \"" + std::string(*origin) + "\" are not allowed";
    return 403;
  }
  const std::optional<std::string_view> site = request.Header("Sec-Fetch-Site");
  // Consulted only when there is no Origin. Browsers send "none" for what the user opened
  // directly, such as a typed address; a client that sends neither header passes.
  if (!origin && site && !morvex::SameAsciiText(morvex::TrimView(*site), "same-origin") &&
      !morvex::SameAsciiText(morvex::TrimView(*site), "none")) {
    why = "requests from pages of other sites are not allowed";
    return 403;
  }
  return 0;
}

}  // namespace mxserve
