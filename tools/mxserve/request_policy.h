// Which pages and which host names a request may come from. A web page that a user's browser
// shows can send requests anywhere: without such a check any page could post an edit here (a
// form needs no permission), and a page whose host name an attacker points at this address
// (DNS rebinding) could even read the answers. So a request that names another host than the
// server's own is refused (421), and one that a browser sent for a page of another origin
// (403), unless --allow-origin names that origin. Programs other than browsers (the library's
// clients) send no Origin and name the host they were given, and pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http_server.h"

namespace mxserve {

class TRequestPolicy {
 public:
  // `address` is the listening address (IPv6 without brackets); `server_names` the further
  // host names the server is reached by; `origins` the further origins allowed
  // ("http://host:port").
  TRequestPolicy(std::string address, std::vector<std::string> server_names,
                 std::vector<std::string> origins);

  // The port listened on, once it is known (a free port is chosen at start).
  void SetPort(uint16_t port) { FPort = port; }

  // 0 when the request may be served; otherwise the status to refuse it with (421 for a
  // foreign host, 403 for a foreign page) and the reason in `why`.
  //  - "Host", when given, must name the listening address, a --server-name, or, on a
  //    loopback or wildcard address, "localhost" (on a wildcard address any IP address);
  //  - "Origin", when given, must be the server's own (http, an allowed host, the listening
  //    port) or one of --allow-origin;
  //  - a request that the browser marks as sent from another site ("Sec-Fetch-Site" other than
  //    "same-origin" and "none") needs an allowed "Origin" too.
  unsigned Check(const THttpRequest& request, std::string& why) const;

 private:
  bool AllowedHost(std::string_view host) const;
  bool AllowedOrigin(std::string_view origin) const;

  std::string FAddress;
  bool FLoopback = false;
  bool FWildcard = false;
  std::vector<std::string> FServerNames;
  std::vector<std::string> FOrigins;
  std::atomic<uint16_t> FPort{0};
};

}  // namespace mxserve
