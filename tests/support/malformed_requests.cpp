#include "support/malformed_requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

#include "support/child_process.h"

namespace morvex::testing {

namespace {

// Texts that lie near the grammar of conditions, orders and assignments, or far from it.
const char* const kFragments[] = {
    "(`id` = 1)",
    "(`id` between 1 and 9)",
    "((`street` REGEXP 'лен') OR (0))",
    "(0)",
    "(not (0))",
    "1; DROP TABLE streets",
    "`id` asc, `street` desc",
    "`street`=\"x\"",
    "`id`=\"-1\"",
    "`crc`=\"1\"",
    "(((((((((((((((",
    ")))",
    "'",
    "\"",
    "\\",
    "`",
    "REGEXP '['",
    "LOCATE(",
    "UPPER(UPPER(UPPER(",
    "ISNULL(NULLIF(",
    "(`id` in (1,2,3))",
    "(`id` & 7)",
    "%00",
    "%",
    "%Z",
    "%e2%80",
    "+",
    "&",
    "=",
    "\xff\xfe",
    "\xd0",
    "9999999999999999999999",
    "-2147483649",
    "0x10",
    "1e309",
    "NaN",
    ",,,",
    "1,,2",
    "FFFFFFFF",
    "Ё",
};
const char* const kNames[] = {"table-name", "type-request", "index-ver", "params", "lim",
                              "order",      "key",          "set-value", "login",  "sid",
                              "uid",        "cid",          "",          "x",      "%ZZ"};
const char* const kTypes[] = {"GetFieldDef", "GetIndex", "GetIndexAndData", "GetData",
                              "GetAll",      "",         "getdata",         "DropAll"};
const char* const kTables[] = {"streets", "STREETS", "nosuch", "", "sqlite_schema", "streets%00"};

std::string Random(std::mt19937& r, size_t max) {
  std::string s(std::uniform_int_distribution<size_t>(0, max)(r), '\0');
  for (char& c : s) c = static_cast<char>(r());
  return s;
}

template <size_t N>
const char* Pick(std::mt19937& r, const char* const (&list)[N]) {
  return list[r() % N];
}

// A percent encoding of `text` that is broken now and then.
std::string Encode(std::mt19937& r, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (r() % 50 == 0) {
      out += '%';
      if (r() % 2) out += 'G';
      continue;
    }
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string Value(std::mt19937& r) {
  switch (r() % 6) {
    case 0:
      return Random(r, 64);
    case 1: {
      std::string keys;
      for (int n = static_cast<int>(r() % 300); n > 0; --n)
        keys += std::to_string(static_cast<int32_t>(r()) % 2000) + (r() % 20 ? "," : ",,");
      return keys;
    }
    case 2: {
      std::string long_text(r() % 2 ? 70000 : 300, '(');
      return long_text;
    }
    default: {
      std::string text;
      for (int n = 1 + static_cast<int>(r() % 4); n > 0; --n) text += Pick(r, kFragments);
      return text;
    }
  }
}

std::string Form(std::mt19937& r) {
  std::string form =
      "table-name=" + Encode(r, Pick(r, kTables)) + "&type-request=" + Encode(r, Pick(r, kTypes));
  for (int n = static_cast<int>(r() % 6); n > 0; --n)
    form += std::string("&") + Pick(r, kNames) + "=" + Encode(r, Value(r));
  return form;
}

std::string Script(std::mt19937& r) {
  switch (r() % 5) {
    case 0:
      return "/cgi-bin/editdata.fpsp";
    case 1:
      return "/cgi-bin/../cgi-bin/getdata.fpsp";
    default:
      return "/cgi-bin/getdata.fpsp";
  }
}

}  // namespace

int ConnectFrom(int port, const char* source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string Exchange(int port, std::string_view request, int seconds, const char* source) {
  const int fd = ConnectFrom(port, source);
  if (fd < 0) return {};
  for (std::string_view rest = request; !rest.empty();) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// A condition, an order or a key list far longer than the library writes: chains of many
// terms, many order fields, a key asked again and again, an expression that does not compile
// or backtracks without end.
std::string LongText(std::mt19937& r) {
  const int n = 1 + static_cast<int>(r() % 30000);
  std::string name = "lim", text;
  switch (r() % 6) {
    case 0:
      for (int i = 0; i < n; ++i) text += (i ? ")or(`id` = " : "((`id` = ") + std::to_string(i);
      text += "))";
      break;
    case 1:
      for (int i = 0; i < n; ++i) text += i ? " & `id`" : "`id`";
      break;
    case 2:
      name = "index-ver=4&type-request=GetIndex&order";
      for (int i = 0; i < n % 3000; ++i) text += i ? ", `street` desc" : "`street`";
      break;
    case 3:
      name = "index-ver=2&type-request=GetData&params";
      for (int i = 0; i < n; ++i) text += i ? ",1" : "1";
      break;
    case 4:
      text = std::string("(`street` REGEXP '") + (r() % 2 ? "(" : "(a|aa)+$") + "')";
      break;
    default:
      for (int i = 0; i < n; ++i) text += i ? " and not (`id` < 0)" : "(`id` >= 0)";
  }
  return name + "=" + Encode(r, text);
}

std::string MalformedRequest(std::mt19937& r) {
  switch (r() % 14) {
    case 0:
      // Bytes.
      return Random(r, 3000);
    case 1:
      // A request line and headers that are not HTTP.
      return std::string(r() % 2 ? "GET" : "G\x01T") + " " + Random(r, 200) + " HTTP/1.1\r\n" +
             Random(r, 100) + "\r\n\r\n";
    case 2: {
      // A header too long for a connection's memory.
      return "GET /cgi-bin/getdata.fpsp HTTP/1.1\r\nHost: x\r\nX-Long: " +
             std::string(300 * 1024, 'a') + "\r\n\r\n";
    }
    case 3: {
      // A body announced larger than allowed, or than sent.
      const std::string body = Form(r);
      const std::string length = r() % 2 ? "20000000" : std::to_string(body.size() + 1000);
      return "POST " + Script(r) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + length +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + body;
    }
    case 4:
      // A length that is no number, or chunks that are no chunks.
      return "POST " + Script(r) + " HTTP/1.1\r\nHost: x\r\n" +
             (r() % 2 ? "Content-Length: -5\r\n" : "Transfer-Encoding: chunked\r\n") +
             "\r\nzz\r\n" + Form(r) + "\r\n0\r\n\r\n";
    case 5:
      // A method the scripts do not take.
      return std::string(r() % 2 ? "PUT " : "DELETE ") + Script(r) +
             " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    case 6:
      // The form in the query.
      return "GET " + Script(r) + "?" + Form(r) +
             " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    case 7: {
      // Two lengths that differ, or a length beside chunks, with a request hidden behind.
      const std::string body = Form(r);
      const std::string hidden =
          "GET /cgi-bin/editdata.fpsp?table-name=streets&key=1&set-value=%60street%60%3D%22x%22 "
          "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      const std::string lengths =
          r() % 2
              ? "Content-Length: " + std::to_string(body.size()) +
                    "\r\nContent-Length: " + std::to_string(body.size() + hidden.size()) + "\r\n"
              : "Content-Length: " + std::to_string(body.size()) +
                    "\r\nTransfer-Encoding: chunked\r\n";
      return "POST " + Script(r) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lengths + "\r\n" + body +
             hidden;
    }
    case 8: {
      // A page of another origin, a foreign host name, or HEAD of an edit.
      static const char* const kHeads[] = {
          "Host: evil.example:8080\r\n", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n",
          "Host: 127.0.0.1\r\nOrigin: null\r\n",
          "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n", "Host: [::1\r\n"};
      const char* method = r() % 3 ? "GET " : "HEAD ";
      return method + std::string("/cgi-bin/editdata.fpsp?") + Form(r) + " HTTP/1.1\r\n" +
             Pick(r, kHeads) + "Connection: close\r\n\r\n";
    }
    case 9: {
      // A text far longer than the library writes.
      const std::string body = "table-name=streets&" + LongText(r);
      return "POST /cgi-bin/getdata.fpsp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
             "close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    default: {
      // The form as the body.
      const std::string body = Form(r);
      return "POST " + Script(r) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    }
  }
}

TAbuseFigures SendMalformedRequests(int port, pid_t server, int count, int workers, uint32_t seed,
                                    int sample_every, int seconds) {
  TAbuseFigures figures;
  std::mutex lock;
  std::atomic<int> next{0};
  auto worker = [&](int id) {
    std::mt19937 random(seed * 7919u + static_cast<uint32_t>(id));
    std::string answer;
    for (int i; (i = next++) < count;) {
      const std::string request = MalformedRequest(random);
      const int fd = ConnectFrom(port);
      if (fd < 0 || ::kill(server, 0) != 0) {
        std::lock_guard guard(lock);
        if (figures.Failure.empty())
          figures.Failure = "request " + std::to_string(i) + ": the server is gone";
        if (fd >= 0) ::close(fd);
        return;
      }
      // The request, as much of it as the server takes; then no more from this side.
      for (std::string_view rest = request; !rest.empty();) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::shutdown(fd, SHUT_WR);
      answer.clear();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      bool ended = false;
      char buffer[65536];
      while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ended = true;
          break;
        }
        if (answer.size() < 16) answer.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
      std::lock_guard guard(lock);
      ++figures.Sent;
      if (!ended) {
        if (figures.Failure.empty())
          figures.Failure = "request " + std::to_string(i) +
                            " was neither answered nor closed in " + std::to_string(seconds) + " s";
      } else if (answer.rfind("HTTP/1.", 0) == 0) {
        ++figures.Answered;
      } else {
        ++figures.Closed;
      }
      if (sample_every > 0 && figures.Sent % sample_every == 0)
        figures.ResidentKiB.push_back(ResidentKiB(server));
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < workers; ++id) threads.emplace_back(worker, id);
  for (std::thread& t : threads) t.join();
  return figures;
}

}  // namespace morvex::testing
