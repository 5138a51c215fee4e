// mxserve against malformed requests (the long form: scripts/mxserve-malformed): random
// parameters and texts, broken encodings, oversized, lying and ambiguous bodies, foreign hosts
// and origins, broken request lines and headers, random bytes. The server answers or closes
// each, stays up with steady memory, and then answers a well-formed request; in the sanitized
// build nothing is reported. Then the attacks of a hostile client that once held the server or
// went past its checks, on both backends: each is refused as the server's bounds say, and the
// server goes on answering others.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "morvex/interfaces.h"
#include "morvex/text.h"
#include "support/backend_envs.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/malformed_requests.h"
#include "support/open_view.h"
#include "support/served_database.h"

namespace morvex {
namespace {

using TClock = std::chrono::steady_clock;
using testing::TBackend;

// 500 requests; scripts/mxserve-malformed runs 10,000 by MORVEX_ABUSE_REQUESTS.
TEST(MxserveAbuseTest, MalformedRequests) {
  const char* asked = std::getenv("MORVEX_ABUSE_REQUESTS");
  const int count = asked ? std::max(50, std::atoi(asked)) : 500;
  testing::TDbfLayout layout;
  layout.Fields = {{"street", 'C', 20}, {"house", 'C', 8}};
  for (int i = 0; i < 200; ++i) layout.Records.push_back({"Main " + std::to_string(i), "1a"});
  testing::TServedDatabase served(testing::TBackend::Sqlite, MXSERVE_PATH, "abuse");
  served.ImportRecords("streets", layout);
  // Under AddressSanitizer freed memory waits in a quarantine of 256 MiB before it is used
  // again; a small one lets the memory settle within the run.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::unique_ptr<testing::TMxserveProcess> server = served.Serve(
      {"--timeout", "1"},
      {"ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=16"});
  const std::string& url = server->Url();
  const int port = std::atoi(url.c_str() + url.rfind(':') + 1);

  const testing::TAbuseFigures figures =
      testing::SendMalformedRequests(port, server->Pid(), count, 8, 21, count / 5, 5);
  EXPECT_EQ(figures.Failure, "");
  EXPECT_EQ(figures.Sent, count);
  // The sender closes its side after each request; one whose request waited for a worker by
  // then is taken as gone (as the statement watch takes it) and closed without an answer.
  EXPECT_GT(figures.Answered, count / 4) << "many requests are answered, the rest closed";
  std::string samples;
  for (long kib : figures.ResidentKiB) samples += " " + std::to_string(kib);
  std::printf("mxserve's resident KiB after each fifth of %d requests:%s\n", count,
              samples.c_str());
  ASSERT_EQ(figures.ResidentKiB.size(), 5u);
  // Memory once the first requests have made the buffers kept: steady from then on.
  EXPECT_LT(figures.ResidentKiB.back() - figures.ResidentKiB.front(), 64 * 1024) << samples;

  const testing::THttpAnswer fine =
      testing::HttpPost(url + "getdata.fpsp", "table-name=streets&type-request=GetFieldDef");
  EXPECT_EQ(fine.XStatus, "+OK") << fine.Body;
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
  const std::string err = server->Stderr();
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

// --- A hostile client ---------------------------------------------------------------------

int PortOf(const testing::TMxserveProcess& server) {
  const std::string& url = server.Url();
  return std::atoi(url.c_str() + url.rfind(':') + 1);
}

// An HTTP answer as the raw bytes tell it.
struct TRawAnswer {
  int Status = 0;  // 0: none came
  std::string XStatus;
  int Code = 0;  // the failure's code, 0 for none
  std::string Body;
};

TRawAnswer ReadAnswer(const std::string& bytes) {
  TRawAnswer a;
  if (bytes.rfind("HTTP/1.", 0) != 0) return a;
  a.Status = std::atoi(bytes.c_str() + 9);
  const size_t head_end = bytes.find("\r\n\r\n");
  const std::string head = bytes.substr(0, head_end);
  if (const size_t at = head.find("\r\nX-Status: "); at != std::string::npos)
    a.XStatus = head.substr(at + 12, head.find("\r\n", at + 2) - at - 12);
  a.Body = head_end == std::string::npos ? "" : bytes.substr(head_end + 4);
  if (const size_t at = a.Body.find("<code>"); at != std::string::npos)
    a.Code = std::atoi(a.Body.c_str() + at + 6);
  return a;
}

// A request as the bytes sent: the method, the path with its query, further header lines
// (each ending in CR LF) and a body, for the host 127.0.0.1:`port`, the connection closed after
// it.
std::string Request(int port, std::string_view method, std::string_view target,
                    std::string_view headers = "", std::string_view body = "") {
  return std::string(method) + " /cgi-bin/" + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

std::string Post(int port, std::string_view script, std::string_view body,
                 std::string_view headers = "") {
  return Request(port, "POST", script, headers, body);
}

// The tables the hostile client meets: "streets" and "edits" as import makes them, "big" (five
// records of 1 MiB), "rx" (300 texts that a backtracking expression takes long over),
// "typed" (DECIMAL(6,2) and VARCHAR(5)), "wide" (a 64-bit key at 2147483647) and "long_keys"
// (a key beyond 32 bits). The main server answers at most 3,000,000 bytes.
class THostileEnv {
 public:
  explicit THostileEnv(TBackend backend) : FServed(backend, MXSERVE_PATH, "hostile") {
    testing::TDbfLayout streets;
    streets.Fields = {{"street", 'C', 20}, {"flat", 'N', 6}};
    for (int i = 1; i <= 50; ++i) streets.Records.push_back({"Main " + std::to_string(i), "1"});
    FServed.ImportRecords("streets", streets);
    FServed.ImportRecords("edits", streets);
    const bool sqlite = backend == TBackend::Sqlite;
    const std::string options =
        sqlite ? "" : " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin";
    const std::string key = sqlite ? "id INTEGER PRIMARY KEY" : "id INT NOT NULL PRIMARY KEY";
    const std::string wide_key =
        sqlite ? "id INTEGER PRIMARY KEY" : "id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY";
    FServed.Exec("CREATE TABLE big (" + key + ", t " + (sqlite ? "TEXT" : "LONGTEXT") + ")" +
                 options);
    for (int k = 1; k <= 5; ++k)
      FServed.Exec("INSERT INTO big VALUES (" + std::to_string(k) + ", " +
                   (sqlite ? "printf('%.1048576c', 'x')" : "REPEAT('x', 1048576)") + ")");
    FServed.Exec("CREATE TABLE rx (" + key + ", s TEXT)" + options);
    FServed.Exec(std::string(sqlite ? "" : "INSERT INTO rx ") +
                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300) " +
                 (sqlite ? "INSERT INTO rx SELECT x, printf('%.60c!', 'a') FROM c"
                         : "SELECT x, CONCAT(REPEAT('a', 60), '!') FROM c"));
    FServed.Exec("CREATE TABLE typed (" + key + ", d DECIMAL(6,2), nm VARCHAR(5))" + options);
    FServed.Exec("INSERT INTO typed VALUES (1, 1.5, 'ab')");
    FServed.Exec("CREATE TABLE wide (" + wide_key + ", v TEXT)" + options);
    FServed.Exec("INSERT INTO wide VALUES (2147483647, 'last')");
    FServed.Exec("CREATE TABLE long_keys (" + wide_key + ", v TEXT)" + options);
    FServed.Exec("INSERT INTO long_keys VALUES (4294967296, 'far')");
    FMain = FServed.Serve({"--max-answer", "3000000"});
  }

  const testing::TServedDatabase& Served() const { return FServed; }
  testing::TMxserveProcess& Main() { return *FMain; }
  void Stop() { EXPECT_EQ(FMain->Stop(), 0) << FMain->Stderr(); }

 private:
  testing::TServedDatabase FServed;
  std::unique_ptr<testing::TMxserveProcess> FMain;
};

using THostileEnvs = testing::TBackendEnvs<THostileEnv>;
[[maybe_unused]] ::testing::Environment* const kHostileEnvironment =
    ::testing::AddGlobalTestEnvironment(new THostileEnvs);

class MxserveHostileClientTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    if (!testing::BackendAvailable(GetParam())) GTEST_SKIP() << testing::kNoMariaDb;
    Env = &THostileEnvs::Get(GetParam());
  }
  // A server of its own over the database, with `args`.
  std::unique_ptr<testing::TMxserveProcess> Serve(std::vector<std::string> args) const {
    return Env->Served().Serve(std::move(args));
  }

  THostileEnv* Env = nullptr;
};

// The HTTP layer's bounds, which are the same over both databases.
class MxserveHttpBoundsTest : public ::testing::Test {
 protected:
  std::unique_ptr<testing::TMxserveProcess> Serve(std::vector<std::string> args) const {
    return THostileEnvs::Get(TBackend::Sqlite).Served().Serve(std::move(args));
  }
};

std::string Repeated(std::string_view first, std::string_view more, int count) {
  std::string text(first);
  for (int i = 1; i < count; ++i) text += more;
  return text;
}

// One request each, as the probe sent it, and what the server must answer.
TEST_P(MxserveHostileClientTest, EachAttackIsRefusedAndChangesNothing) {
  const int port = PortOf(Env->Main());
  const std::string hacked = "set-value=%60street%60%3D%22hacked%22";
  const std::string hidden = "GET /cgi-bin/editdata.fpsp?table-name=edits&key=1&" + hacked +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string fields = "table-name=streets&type-request=GetFieldDef";
  const std::string edit = "table-name=edits&key=1&" + hacked;
  std::string or_chain = "((`flat` = 0)";
  for (int i = 1; i < 50000; ++i) or_chain += "or(`flat` = " + std::to_string(i) + ")";
  or_chain += ")";
  struct TCase {
    const char* Name;
    std::string Request;
    int Status;        // HTTP
    int Code;          // the failure's, 0 for +OK, -1 for an answer without X-Status
    const char* Says;  // UTF-8, a part of the body
  } cases[] = {
      {"a key asked 100,000 times, its record 1 MiB",
       Post(port, "getdata.fpsp",
            "table-name=big&index-ver=2&type-request=GetData&params=" +
                Repeated("1", "%2C1", 100000)),
       200, 0, ""},
      {"an answer past --max-answer",
       Post(port, "getdata.fpsp",
            "table-name=big&index-ver=2&type-request=GetData&params=1,2,3,4,5"),
       200, 2, "длиннее 3000000 байт"},
      {"a key of 2147483648 inserted",
       Post(port, "editdata.fpsp", "table-name=edits&set-value=%60id%60%3D%222147483648%22"), 200,
       4, "не умещается в 32 бита"},
      {"a key of -2147483649 set",
       Post(port, "editdata.fpsp", "table-name=edits&key=1&set-value=%60id%60%3D%22-2147483649%22"),
       200, 4, "не умещается в 32 бита"},
      {"an insert the database numbers after 2147483647",
       Post(port, "editdata.fpsp", "table-name=wide&set-value=%60v%60%3D%22next%22"), 200, 4,
       "Ключ 2147483648 не умещается в 32 бита"},
      {"two lengths, an edit hidden behind the first",
       "POST /cgi-bin/getdata.fpsp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(fields.size()) + "\r\nContent-Length: " +
           std::to_string(fields.size() + hidden.size()) + "\r\n\r\n" + fields + hidden,
       400, -1, "Conflicting Content-Length"},
      {"a length beside chunks",
       "POST /cgi-bin/getdata.fpsp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           hidden,
       400, -1, "Content-Length with Transfer-Encoding"},
      {"a form of another page's origin",
       Post(port, "editdata.fpsp", edit, "Origin: http://evil.example\r\n"), 403, -1, ""},
      {"a page of another site, without an origin",
       Request(port, "GET", "editdata.fpsp?" + edit, "Sec-Fetch-Site: cross-site\r\n"), 403, -1,
       ""},
      {"a foreign host name (DNS rebinding)",
       "GET /cgi-bin/getdata.fpsp?" + fields + " HTTP/1.1\r\nHost: evil.example:" +
           std::to_string(port) + "\r\nConnection: close\r\n\r\n",
       421, -1, ""},
      {"HEAD of an edit", Request(port, "HEAD", "editdata.fpsp?" + edit), 405, -1, ""},
      {"the server's own origin",
       Post(port, "getdata.fpsp", fields,
            "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n"),
       200, 0, ""},
      {"an or of 50,000 terms",
       Post(port, "getdata.fpsp", fields + "&lim=" + testing::UrlEncode(or_chain)), 200, 3,
       "слишком"},
      {"an & of 100,000 terms",
       Post(port, "getdata.fpsp",
            fields + "&lim=" + testing::UrlEncode(Repeated("`flat`", " & `flat`", 100000))),
       200, 3, "слишком много членов"},
      {"an order of 2,000 fields",
       Post(port, "getdata.fpsp",
            "table-name=streets&index-ver=4&type-request=GetIndex&order=" +
                testing::UrlEncode(Repeated("`flat`", ", `street` desc", 2000))),
       200, 3, "слишком много полей порядка"},
      {"an expression that does not compile",
       Post(port, "getdata.fpsp", fields + "&lim=" + testing::UrlEncode("(`street` REGEXP '(')")),
       200, 3, "регулярное выражение не компилируется"},
      {"more decimals than the column takes",
       Post(port, "editdata.fpsp", "table-name=typed&key=1&set-value=%60d%60%3D%221.239%22"), 200,
       4, "не умещается в DECIMAL(6,2)"},
      {"a text longer than its column",
       Post(port, "editdata.fpsp", "table-name=typed&key=1&set-value=%60nm%60%3D%22abcdef%22"), 200,
       4, "длиннее 5 символов"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRawAnswer a = ReadAnswer(testing::Exchange(port, c.Request, 20));
    EXPECT_EQ(a.Status, c.Status);
    if (c.Code < 0) {
      EXPECT_EQ(a.XStatus, "");
    } else {
      EXPECT_EQ(a.XStatus, c.Code ? "-ERR" : "+OK");
      EXPECT_EQ(a.Code, c.Code) << Win1251ToUtf8(a.Body.substr(0, 300));
    }
    EXPECT_NE(Win1251ToUtf8(a.Body).find(c.Says), std::string::npos)
        << Win1251ToUtf8(a.Body.substr(0, 300));
  }
  // The key asked again and again was answered once.
  EXPECT_LT(ReadAnswer(testing::Exchange(port, cases[0].Request, 20)).Body.size(), 1100000u);
  // Nothing was written: not the hidden edits, not a refused key, value or text.
  const testing::THttpAnswer after = testing::HttpPost(
      Env->Main().Url() + "getdata.fpsp", "table-name=edits&index-ver=2&type-request=GetAll");
  EXPECT_EQ(after.Body.find("hacked"), std::string::npos);
  EXPECT_EQ(after.Body.find("2147483648"), std::string::npos);
  const testing::THttpAnswer wide = testing::HttpPost(
      Env->Main().Url() + "getdata.fpsp", "table-name=wide&type-request=GetFieldDef&rec-count=1");
  EXPECT_NE(wide.Body.find("<rec-count>1</rec-count>"), std::string::npos) << wide.Body;
  const testing::THttpAnswer typed = testing::HttpPost(
      Env->Main().Url() + "getdata.fpsp", "table-name=typed&index-ver=2&type-request=GetAll");
  EXPECT_EQ(typed.Body.find("abcdef"), std::string::npos);
  EXPECT_EQ(typed.Body.find("1.239"), std::string::npos);
  EXPECT_NE(Env->Main().Stderr().find("table \"long_keys\": 1 records have keys beyond 32 bits"),
            std::string::npos)
      << Env->Main().Stderr();
}

// What the server is told (--tables, --allow-origin, --server-name) holds as the requests
// spell it.
TEST_F(MxserveHttpBoundsTest, TheServersOwnNamesAndOriginsAreItsOptions) {
  std::unique_ptr<testing::TMxserveProcess> server =
      Serve({"--tables", "streets", "--allow-origin", "http://app.example", "--server-name",
             "db.example"});
  const int port = PortOf(*server);
  struct TCase {
    const char* Name;
    std::string Request;
    int Status;
    int Code;
  } cases[] = {
      {"a listed table in another letter case",
       Post(port, "getdata.fpsp", "table-name=STREETS&type-request=GetFieldDef"), 200, 0},
      {"a table not listed",
       Post(port, "getdata.fpsp", "table-name=edits&type-request=GetFieldDef"), 200, 1},
      {"an allowed origin",
       Post(port, "getdata.fpsp", "table-name=streets&type-request=GetFieldDef",
            "Origin: http://app.example\r\n"),
       200, 0},
      {"another port of the server's host",
       Post(port, "getdata.fpsp", "table-name=streets&type-request=GetFieldDef",
            "Origin: http://127.0.0.1:1\r\n"),
       403, -1},
      {"a name the server is given",
       "GET /cgi-bin/getdata.fpsp?table-name=streets&type-request=GetFieldDef HTTP/1.1\r\n"
       "Host: DB.example:" +
           std::to_string(port) + "\r\nConnection: close\r\n\r\n",
       200, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRawAnswer a = ReadAnswer(testing::Exchange(port, c.Request));
    EXPECT_EQ(a.Status, c.Status);
    EXPECT_EQ(a.XStatus, c.Code < 0 ? "" : c.Code ? "-ERR" : "+OK");
    if (c.Code > 0) {
      EXPECT_EQ(a.Code, c.Code);
    }
  }
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
}

// Connections that send their request line a byte a second, from one address, take no more
// than their share and are closed at the deadline of a request head; the others are answered
// meanwhile.
TEST_F(MxserveHttpBoundsTest, SlowHeadsHoldNoOtherClient) {
  std::unique_ptr<testing::TMxserveProcess> server = Serve(
      {"--max-connections", "32", "--max-connections-per-address", "8", "--head-timeout", "2"});
  const int port = PortOf(*server);
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i)
    if (const int fd = testing::ConnectFrom(port, "127.0.0.2"); fd >= 0) slow.push_back(fd);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string line = "GET /cgi-bin/getdata.fpsp?table-name=streets HTTP/1.1\r\n";
    for (size_t at = 0; !stop && at < line.size(); ++at) {
      for (int fd : slow) ::send(fd, &line[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 10 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto start = TClock::now();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto asked = TClock::now();
    const testing::THttpAnswer a = testing::HttpPost(server->Url() + "getdata.fpsp",
                                                     "table-name=streets&type-request=GetFieldDef");
    EXPECT_EQ(a.XStatus, "+OK") << a.Error;
    EXPECT_LT(TClock::now() - asked, std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Past the deadline every slow connection is closed, though it still sends.
  while (TClock::now() - start < std::chrono::seconds(4))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int open = 0;
  for (int fd : slow) {
    char c;
    pollfd p{fd, POLLIN, 0};
    if (!(::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0)) ++open;
  }
  EXPECT_EQ(open, 0);
  stop = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
}

// Bodies announced large and held back before their last byte keep no more memory than the
// bound of all pending bodies: those past it are refused at once.
TEST_F(MxserveHttpBoundsTest, PendingBodiesAreBoundTogether) {
  constexpr size_t kBody = 2 << 20;
  std::unique_ptr<testing::TMxserveProcess> server =
      Serve({"--max-body-memory", std::to_string(4 * kBody), "--max-connections-per-address", "0"});
  const int port = PortOf(*server);
  const long before = testing::ResidentKiB(server->Pid());
  const std::string body(kBody - 1, 'x');
  std::vector<int> held;
  int refused = 0;
  for (int i = 0; i < 12; ++i) {
    const int fd = testing::ConnectFrom(port);
    ASSERT_GE(fd, 0);
    const std::string head =
        "POST /cgi-bin/getdata.fpsp HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Length: " +
        std::to_string(kBody) + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string answer;
    for (std::string_view rest = body; !rest.empty();) {
      pollfd p{fd, POLLOUT | POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      if (p.revents & POLLIN) break;  // answered before the body came
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) > 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
    }
    if (answer.rfind("HTTP/1.1 503", 0) == 0) ++refused;
    held.push_back(fd);
  }
  EXPECT_EQ(refused, 8);
  EXPECT_LT(testing::ResidentKiB(server->Pid()) - before, 3 * 4 * static_cast<long>(kBody) / 1024);
  // Others are answered meanwhile.
  EXPECT_EQ(
      testing::HttpGet(server->Url() + "getdata.fpsp?table-name=streets&type-request=GetFieldDef")
          .XStatus,
      "+OK");
  for (int fd : held) ::close(fd);
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
}

// A selection that backtracks without end stops at the statement deadline with code 5, and
// at once when its client hangs up: the server's only thread is free again for others.
TEST_P(MxserveHostileClientTest, AStatementStopsAtItsDeadlineAndWhenItsClientGoes) {
  const std::string select = "table-name=rx&index-ver=4&type-request=GetIndex&lim=" +
                             testing::UrlEncode("(`s` REGEXP '(a|aa)+$')");
  {
    std::unique_ptr<testing::TMxserveProcess> server = Serve({"--statement-timeout", "1"});
    const auto start = TClock::now();
    const testing::THttpAnswer a = testing::HttpPost(server->Url() + "getdata.fpsp", select);
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(a.XStatus, "-ERR");
    EXPECT_NE(Win1251ToUtf8(a.Body).find("<code>5</code>"), std::string::npos);
    EXPECT_NE(Win1251ToUtf8(a.Body).find("выполнение запроса длилось больше 1 с и прервано"),
              std::string::npos)
        << Win1251ToUtf8(a.Body);
    EXPECT_EQ(server->Stop(), 0) << server->Stderr();
  }
  std::unique_ptr<testing::TMxserveProcess> server =
      Serve({"--statement-timeout", "60", "--threads", "1", "--verbose"});
  const int port = PortOf(*server);
  const int fd = testing::ConnectFrom(port);
  const std::string request = Post(port, "getdata.fpsp", select);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(fd);
  const auto start = TClock::now();
  const testing::THttpAnswer a =
      testing::HttpPost(server->Url() + "getdata.fpsp", "table-name=rx&type-request=GetFieldDef");
  EXPECT_EQ(a.XStatus, "+OK");
  EXPECT_LT(TClock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
  EXPECT_NE(server->Stderr().find("клиент отключился, выполнение запроса прервано"),
            std::string::npos)
      << server->Stderr();
}

// The library's own "or" of 1,501 IntLimits, which the remote view writes as one chain, is
// taken by the database and selects what the limits select.
TEST_P(MxserveHostileClientTest, TheLibrarysLongOrIsTakenByTheDatabase) {
  std::string limits;
  for (int i = 0; i < 1501; ++i)
    limits += "<limit class=\"MX.IntLimit\" field=\"id\" eq=\"" + std::to_string(i * 3) + "\"/>";
  TComPtr<IMorvex> view = testing::OpenView(
      "<morvex class=\"MX.RemoteMorvex\">" + testing::DefinitionFor(Env->Main()).Xml() +
      "<lim><limit class=\"MX.BooleanLimit\" op=\"or\">" + limits + "</limit></lim></morvex>");
  EXPECT_EQ(view->RecordCount(), 16);  // 3, 6, ..., 48 of the 50
}

INSTANTIATE_TEST_SUITE_P(Backends, MxserveHostileClientTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::MariaDb),
                         [](const ::testing::TestParamInfo<TBackend>& info) {
                           return testing::BackendName(info.param);
                         });

}  // namespace
}  // namespace morvex
