/*
 * Answers the two scripts and a health path over HTTP. RunServer sets up the parts in order of
 * dependence: users, database factory, connection pool, start-up checks, protocol, request policy,
 * server. A script request goes through TRouter, which checks policy, path and method, reads the
 * parameters and hands them to TProtocol::Handle. A success body flows through TWriterSink into
 * the HTTP writer and may already be on its way when Handle returns, so the router composes the
 * reply from both the returned TAnswer and the writer's state.
 */
#include "server_app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "health.h"
#include "http_server.h"
#include "mariadb_database.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "mysql_url.h"
#include "pid_file.h"
#include "protocol.h"
#include "request_ids.h"
#include "request_policy.h"
#include "sql_grammar.h"
#include "sqlite_database.h"

namespace mxserve {

using morvex::operator""_w;

namespace {

std::mutex log_lock;

void LogLine(const std::string& line) {
  std::lock_guard lock(log_lock);
  std::fprintf(stderr, "mxserve: %s\n", line.c_str());
}

// Printable UTF-8 of a Windows-1251 text from a client, for the log.
std::string LogText(std::string_view ansi) {
  std::string safe;
  // Control bytes and DEL become '?', so that a table name holding a line break stays on one log
  // line: "a\nb" is logged as "a?b". The cast matters: where char is signed, the Cyrillic bytes
  // from 0x80 up are negative and would count as control bytes.
  for (char c : ansi) safe += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
  return morvex::Win1251ToUtf8(safe);
}

// A plain answer of the HTTP layer, without "X-Status": the request never reached a script.
THttpReply PlainReply(unsigned status, std::string text) {
  THttpReply reply;
  reply.Status = status;
  reply.Body = std::move(text) + "\n";
  reply.Headers.emplace_back("Content-Type", "text/plain");
  return reply;
}

// The body of a success answer into the HTTP layer's writer, which streams it once it grows.
class TWriterSink final : public TAnswerSink {
 public:
  explicit TWriterSink(THttpBodyWriter& writer) : FWriter(writer) {}
  // Sets "+OK" before the body is complete. Until the writer streams, a failure can still put
  // "-ERR" in place of these headers.
  void Begin(std::string_view content_type, bool deflated) override {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"X-Status", "+OK"}, {"Content-Type", std::string(content_type)}};
    if (deflated) headers.emplace_back("Content-Encoding", "deflate");
    FWriter.Begin(std::move(headers));
  }
  void Write(std::string_view bytes) override { FWriter.Write(bytes); }
  bool Sent() const override { return FWriter.Streaming(); }

 private:
  THttpBodyWriter& FWriter;
};

// Whether "Accept-Encoding" takes "deflate" (not with "q=0").
bool AcceptsDeflate(const THttpRequest& request) {
  // A missing header means no compression, and "*" is not taken for "deflate". The first item that
  // names "deflate" decides; later ones are not looked at.
  const std::optional<std::string_view> accepted = request.Header("Accept-Encoding");
  if (!accepted) return false;
  for (std::string_view rest = *accepted; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t semicolon = item.find(';');
    if (!morvex::SameAsciiText(morvex::TrimView(item.substr(0, semicolon)), "deflate")) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string q(morvex::TrimView(item.substr(semicolon + 1)));
    q.erase(std::remove(q.begin(), q.end(), ' '), q.end());
    // Refuses only a zero weight: "q=0.000" consists of nothing but the characters q, =, 0 and the
    // point, while in "q=0.5" the 5 is found and the encoding is taken.
    return !(q.starts_with("q=0") && q.find_first_not_of("q=0.") == std::string::npos);
  }
  return false;
}

// Turns one request into one reply. What belongs to a request is local to the call, and the
// members are constant strings and references, so no state passes between requests. The options,
// the protocol and the policy must outlive the server that holds the router.
class TRouter {
 public:
  TRouter(const TServeOptions& options, TProtocol& protocol, const TRequestPolicy& policy)
      : FOptions(options),
        FProtocol(protocol),
        FPolicy(policy),
        FGetData(options.CgiBin + std::string(kGetDataScript)),
        FEditData(options.CgiBin + std::string(kEditDataScript)) {}

  THttpReply operator()(const THttpRequest& request, THttpBodyWriter& writer) {
    const auto started = std::chrono::steady_clock::now();
    std::string why;
    // Comes before the path and method checks, so a foreign host or page gets 421 or 403 whatever
    // path it asks for.
    if (const unsigned status = FPolicy.Check(request, why)) {
      if (FOptions.Verbose) LogLine(request.Peer + " " + request.Method + " refused: " + why);
      return PlainReply(status, status == 421 ? "Misdirected Request" : "Forbidden");
    }
    std::string_view script;
    if (request.Path == FGetData) script = kGetDataScript;
    if (request.Path == FEditData) script = kEditDataScript;
    // The path must equal one of the two script paths exactly; for any other, `script` is still
    // empty here.
    if (script.empty()) return PlainReply(404, "Not Found");
    // HEAD asks for what a GET would answer without its body: an edit is never made for it.
    const bool head_allowed = script == kGetDataScript;
    if (request.Method != "GET" && request.Method != "POST" &&
        !(request.Method == "HEAD" && head_allowed)) {
      THttpReply reply = PlainReply(405, "Method Not Allowed");
      reply.Headers.emplace_back("Allow", head_allowed ? "GET, POST, HEAD" : "GET, POST");
      return reply;
    }
    // Declared outside the `try` because the log line at the end uses them after a failure too,
    // filled or not.
    TParams params;
    TAnswer answer;
    TIdentity identity;
    // Whatever fails unforeseen (memory, most likely) is a failure answer of its own: the
    // server goes on.
    try {
      // Tested before the parameters are parsed, so the answer names the limit. The figure is the
      // default of THttpSettings, which holds because RunServer leaves `MaxBody` alone; a limit
      // set there would have to reach this message too.
      if (request.BodyTooLarge) {
        answer = Failure(2, morvex::Format(u8"Тело запроса больше %d байт"_w,
                                           {static_cast<long long>(THttpSettings().MaxBody)}));
      } else if (!ParseFormData(request.Query, params) ||
                 (request.Method == "POST" && !ParseFormData(request.Body, params))) {
        // A POST may carry parameters in both the query and the body, and both go into `params`;
        // for other methods the body is not parsed.
        answer = Failure(2, std::string(u8"Параметры запроса закодированы неверно"_w));
      } else {
        identity = ReadIdentity(params);
        TWriterSink sink(writer);
        // On success the body goes out through `sink` and the returned TAnswer contributes only
        // further headers; on failure the TAnswer itself carries the code, the message and the
        // body.
        answer = FProtocol.Handle(script, params, identity, sink, AcceptsDeflate(request),
                                  request.ClientGone);
      }
    } catch (const std::exception& e) {
      answer = Failure(5, std::string(u8"Непредвиденная ошибка сервера: "_w) + e.what());
    }
    THttpReply reply;
    size_t bytes;
    // Four cases follow from two questions: did the request fail, and has the writer begun to
    // stream? Each branch must set `bytes`, which has no initial value and goes into the log.
    if (answer.Code && writer.Streaming()) {
      // The head went out with "+OK": the failure ends the stream.
      reply.StreamFailure = std::move(answer.Body);
      bytes = writer.Written();
    } else if (answer.Code) {
      reply.Headers = {{"X-Status", "-ERR"}, {"Content-Type", answer.ContentType}};
      reply.Body = std::move(answer.Body);
      bytes = reply.Body.size();
    } else if (writer.Streaming()) {
      bytes = writer.Written();
    } else {
      // The answer still lies in the writer. Its headers come first, then those the protocol
      // added, and the held bytes become the body.
      reply.Headers = writer.Headers();
      for (auto& header : answer.Headers) reply.Headers.push_back(std::move(header));
      reply.Body = writer.TakeHeld();
      bytes = writer.Written();
    }
    // Code 5, the one given above to unforeseen errors, is logged even without --verbose.
    if (FOptions.Verbose || answer.Code == 5) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started)
                    .count();
      auto table = params.find("table-name");
      std::string line = request.Peer + " " + request.Method + " " + std::string(script) + " " +
                         LogText(answer.Request) + " table=\"" +
                         LogText(table == params.end() ? "" : table->second) + "\" " +
                         DescribeIdentity(identity) + " -> ";
      line += answer.Code ? "-ERR " + std::to_string(answer.Code) + " " + answer.Error
                          : "+OK " + std::to_string(bytes) + " bytes";
      // Turns the header value into a word for the log: "deflate" and "d" give " deflated".
      for (const auto& [name, value] : writer.Headers())
        if (!answer.Code && name == "Content-Encoding") line += " " + value + "d";
      if (writer.Streaming()) line += " streamed";
      LogLine(line + " (" + std::to_string(ms) + " ms)");
    }
    return reply;
  }

 private:
  // Takes a Windows-1251 message. The XML body is declared in that encoding, while `Error` is for
  // the log and is converted to UTF-8.
  static TAnswer Failure(int code, const std::string& message) {
    TAnswer answer;
    answer.Code = code;
    answer.Error = morvex::Win1251ToUtf8(message);
    answer.Body = TProtocol::ErrorXml(code, message);
    answer.ContentType = "text/xml; charset=windows-1251";
    return answer;
  }

  const TServeOptions& FOptions;
  TProtocol& FProtocol;
  const TRequestPolicy& FPolicy;
  const std::string FGetData, FEditData;
};

// Where a load balancer asks whether the server serves.
constexpr std::string_view kHealthPath = "/health";

// Tables that every request would find wanting: a table --tables names fails the start, any
// other is named in a warning. The server's own table of request ids is never served.
void CheckServedTables(IDatabase& db, const TServeSettings& settings) {
  // With --tables the first refused table ends the start by an exception; without it the loop goes
  // on and warns about each refused table.
  const bool listed = !settings.Tables.empty();
  for (const std::string& name : listed ? settings.Tables : db.TableNames(true)) {
    if (!listed && name == kRequestTable) continue;
    const std::string refusal = TableRefusal(db, settings, name);
    if (refusal.empty()) continue;
    if (listed) throw std::runtime_error("--tables: " + morvex::Win1251ToUtf8(refusal));
    LogLine("warning: " + morvex::Win1251ToUtf8(refusal) +
            "; its requests answer code 1 (--key-field TABLE=FIELD names its key)");
  }
}

// Names on stderr the served tables that hold keys beyond 32 bits: the index and the whole of
// such a table cannot be answered (the protocol's keys are 32-bit) until the keys are mended,
// and no edit makes more of them. (Views are left out unless --tables names them: counting
// their records may take long.)
void NameTablesWithLongKeys(IDatabase& db, const TServeOptions& options) {
  const std::vector<std::string> tables =
      options.Tables.empty() ? db.TableNames(false) : options.Tables;
  for (const std::string& name : tables) {
    // The key is "id" unless --key-field says otherwise; when several entries match the table, the
    // last one counts.
    std::string key_field = "id";
    for (const auto& [table, field] : options.KeyFields)
      if (morvex::SameAsciiText(table, name)) key_field = field;
    TTableSchema schema;
    try {
      if (!db.FindTable(name, key_field, schema) || schema.Key < 0 ||
          schema.Columns[schema.Key].Kind != TColumnKind::Integer)
        continue;
      TSqlNode outside;
      // The resolver ignores the name it is given and answers with the key's column, so `key`
      // stands for the key whatever the field is called. A key of 2147483647 is not counted,
      // 2147483648 is.
      ParseCondition(
          "(`key` < -2147483648) or (`key` > 2147483647)",
          [&](std::string_view, std::string&) { return schema.Key; }, outside);
      if (const int64_t count = db.Count(schema, &outside))
        LogLine("table \"" + schema.Name + "\": " + std::to_string(count) +
                " records have keys beyond 32 bits (field \"" + schema.Columns[schema.Key].Name +
                "\"); the table's index and whole-table requests fail until they are mended");
    } catch (const std::exception& e) {
      // A failure concerns this table alone: it is logged, and the loop goes on to the next.
      LogLine("table \"" + name + "\": its keys cannot be checked: " + e.what());
    }
  }
}

}  // namespace

std::unique_ptr<IDatabaseFactory> MakeDatabaseFactory(const TDatabaseOption& option, bool read_only,
                                                      bool create, const TMariaDbOptions& mariadb) {
  if (!option.Sqlite.empty()) return MakeSqliteFactory(option.Sqlite, read_only, create);
  TMysqlUrl url;
  std::string why;
  if (!ParseMysqlUrl(option.MysqlUrl, url, why)) throw std::runtime_error("--mysql: " + why);
  if (!url.HasPassword) {
    // A password in the URL takes precedence; the variable is read only when the URL has none, so
    // the password need not stand on the command line.
    if (const char* password = std::getenv("MXSERVE_MYSQL_PASSWORD")) {
      url.Password = password;
      url.HasPassword = true;
    }
  }
  return MakeMariaDbFactory(url, mariadb);
}

// Objects are destroyed in reverse order of declaration, and later ones point to earlier ones:
// `settings` to the users and the request ids, the router to `protocol` and `policy`. A new part
// has to be declared above whatever uses it.
int RunServer(const TServeOptions& options) {
  // Before any thread starts (the statement watch starts one): a thread that still took SIGTERM
  // would end the process by it instead of letting the main thread stop the server.
  BlockStopSignals();
  std::unique_ptr<TUsers> users;
  if (!options.UsersFile.empty()) users = std::make_unique<TUsers>(TUsers::Load(options.UsersFile));
  TMariaDbOptions mariadb;
  mariadb.ReadYourWrites = options.ReadYourWrites;
  std::unique_ptr<IDatabaseFactory> factory =
      MakeDatabaseFactory(options.Database, options.ReadOnly, false, mariadb);
  TConnectionPool pool(*factory, options.Threads);
  TServeSettings settings;
  settings.Tables = options.Tables;
  settings.KeyFields = options.KeyFields;
  settings.ReadOnly = options.ReadOnly;
  settings.Users = users.get();
  settings.PackMin = options.PackMin;
  settings.MaxAnswer = options.MaxAnswer;
  settings.StatementTimeoutSeconds = options.StatementTimeoutSeconds;
  settings.Retries = options.Retries;
  settings.RetryPauseMs = options.RetryPauseMs;
  std::unique_ptr<TRequestIds> request_ids;
  // Without edits, or with a keeping time of 0, no request ids are kept and `settings.RequestIds`
  // is null.
  if (!options.ReadOnly && options.RequestIdsKeptSeconds > 0)
    request_ids = std::make_unique<TRequestIds>(options.RequestIdsKeptSeconds);
  settings.RequestIds = request_ids.get();
  // A database that cannot be reached fails the start, not the first request.
  {
    // The lease ends with this block, so the connection is back in the pool before the server
    // starts.
    TConnectionPool::TLease first = pool.Acquire();
    if (request_ids) {
      try {
        request_ids->Prepare(*first);
      } catch (const EDatabaseError& e) {
        throw std::runtime_error("the table " + std::string(kRequestTable) +
                                 " of the request ids cannot be made (--request-ids-kept 0 "
                                 "serves without it): " +
                                 e.what());
      }
    }
    CheckServedTables(*first, settings);
    NameTablesWithLongKeys(*first, options);
  }
  TProtocol protocol(settings, pool);

  THttpSettings http;
  http.Address = options.Address;
  http.Port = static_cast<uint16_t>(options.Port);
  http.Threads = options.Threads;
  http.Workers = options.Threads;
  http.MaxConnections = options.MaxConnections;
  http.MaxConnectionsPerAddress = options.MaxConnectionsPerAddress;
  http.TimeoutSeconds = options.TimeoutSeconds;
  http.HeadTimeoutSeconds = options.HeadTimeoutSeconds;
  http.MaxBodyMemory = options.MaxBodyMemory;
  TRequestPolicy policy(options.Address, options.ServerNames, options.AllowOrigins);

  std::unique_ptr<TPidFile> pid_file;
  if (!options.PidFile.empty()) pid_file = std::make_unique<TPidFile>(options.PidFile);
  THttpServer server(http, TRouter(options, protocol, policy));
  THealthCheck health(*factory);
  // This lane bypasses TRouter, hence the policy check is repeated here. The health check works
  // from the factory, not from the connection pool.
  server.AddLane(std::string(kHealthPath), [&](const THttpRequest& request, THttpBodyWriter&) {
    std::string why;
    if (const unsigned status = policy.Check(request, why))
      return PlainReply(status, status == 421 ? "Misdirected Request" : "Forbidden");
    if (request.Method != "GET" && request.Method != "HEAD") {
      THttpReply reply = PlainReply(405, "Method Not Allowed");
      reply.Headers.emplace_back("Allow", "GET, HEAD");
      return reply;
    }
    return health.Answer();
  });
  server.Start();
  // The port can be asked for only after Start, as a free one may have been chosen there. The
  // policy needs it to recognise the server's own origin.
  policy.SetPort(server.Port());
  const bool v6 = options.Address.find(':') != std::string::npos;
  std::printf("listening on http://%s%s%s:%u%s\n", v6 ? "[" : "", options.Address.c_str(),
              v6 ? "]" : "", static_cast<unsigned>(server.Port()), options.CgiBin.c_str());
  // A redirected stdout is usually buffered; without the flush a program waiting for this line
  // might not see it while the server runs.
  std::fflush(stdout);
  if (options.Verbose)
    LogLine("serving " + factory->Describe() + (options.ReadOnly ? " read-only" : "") +
            (users ? ", " + std::to_string(users->Size()) + " logins allowed" : ""));
  WaitForStopSignal();
  server.Stop();
  if (options.Verbose) LogLine("stopped");
  return 0;
}

}  // namespace mxserve
