#include "server_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "http_server.h"
#include "mariadb_database.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "mysql_url.h"
#include "pid_file.h"
#include "protocol.h"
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
  for (char c : ansi) safe += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
  return morvex::Win1251ToUtf8(safe);
}

class TRouter {
 public:
  TRouter(const TServeOptions& options, TProtocol& protocol)
      : FOptions(options),
        FProtocol(protocol),
        FGetData(options.CgiBin + std::string(kGetDataScript)),
        FEditData(options.CgiBin + std::string(kEditDataScript)) {}

  THttpReply operator()(const THttpRequest& request) {
    const auto started = std::chrono::steady_clock::now();
    std::string_view script;
    if (request.Path == FGetData) script = kGetDataScript;
    if (request.Path == FEditData) script = kEditDataScript;
    THttpReply reply;
    if (script.empty()) {
      reply.Status = 404;
      reply.Body = "Not Found\n";
      reply.Headers.emplace_back("Content-Type", "text/plain");
      return reply;
    }
    if (request.Method != "GET" && request.Method != "POST" && request.Method != "HEAD") {
      reply.Status = 405;
      reply.Body = "Method Not Allowed\n";
      reply.Headers.emplace_back("Allow", "GET, POST, HEAD");
      reply.Headers.emplace_back("Content-Type", "text/plain");
      return reply;
    }
    TParams params;
    TAnswer answer;
    TIdentity identity;
    if (request.BodyTooLarge) {
      answer = Failure(2, morvex::Format(u8"Тело запроса больше %d байт"_w,
                                         {static_cast<long long>(THttpSettings().MaxBody)}));
    } else if (!ParseFormData(request.Query, params) ||
               (request.Method == "POST" && !ParseFormData(request.Body, params))) {
      answer = Failure(2, std::string(u8"Параметры запроса закодированы неверно"_w));
    } else {
      identity = ReadIdentity(params);
      answer = FProtocol.Handle(script, params, identity);
    }
    reply.Headers.emplace_back("X-Status", answer.Code ? "-ERR" : "+OK");
    reply.Headers.emplace_back("Content-Type", answer.ContentType);
    reply.Body = std::move(answer.Body);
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
                          : "+OK " + std::to_string(reply.Body.size()) + " bytes";
      LogLine(line + " (" + std::to_string(ms) + " ms)");
    }
    return reply;
  }

 private:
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
  const std::string FGetData, FEditData;
};

// Tables that every request would find wanting: a table --tables names fails the start, any
// other is named in a warning.
void CheckServedTables(IDatabase& db, const TServeSettings& settings) {
  const bool listed = !settings.Tables.empty();
  for (const std::string& name : listed ? settings.Tables : db.TableNames()) {
    const std::string refusal = TableRefusal(db, settings, name);
    if (refusal.empty()) continue;
    if (listed) throw std::runtime_error("--tables: " + morvex::Win1251ToUtf8(refusal));
    LogLine("warning: " + morvex::Win1251ToUtf8(refusal) +
            "; its requests answer code 1 (--key-field TABLE=FIELD names its key)");
  }
}

}  // namespace

std::unique_ptr<IDatabaseFactory> MakeDatabaseFactory(const TDatabaseOption& option, bool read_only,
                                                      bool create) {
  if (!option.Sqlite.empty()) return MakeSqliteFactory(option.Sqlite, read_only, create);
  TMysqlUrl url;
  std::string why;
  if (!ParseMysqlUrl(option.MysqlUrl, url, why)) throw std::runtime_error("--mysql: " + why);
  if (!url.HasPassword) {
    if (const char* password = std::getenv("MXSERVE_MYSQL_PASSWORD")) {
      url.Password = password;
      url.HasPassword = true;
    }
  }
  return MakeMariaDbFactory(url);
}

int RunServer(const TServeOptions& options) {
  std::unique_ptr<TUsers> users;
  if (!options.UsersFile.empty()) users = std::make_unique<TUsers>(TUsers::Load(options.UsersFile));
  std::unique_ptr<IDatabaseFactory> factory =
      MakeDatabaseFactory(options.Database, options.ReadOnly, false);
  TConnectionPool pool(*factory, options.Threads);
  TServeSettings settings;
  settings.Tables = options.Tables;
  settings.KeyFields = options.KeyFields;
  settings.ReadOnly = options.ReadOnly;
  settings.Users = users.get();
  settings.PackMin = options.PackMin;
  // A database that cannot be reached fails the start, not the first request.
  {
    TConnectionPool::TLease first = pool.Acquire();
    CheckServedTables(*first, settings);
  }
  TProtocol protocol(settings, pool);

  THttpSettings http;
  http.Address = options.Address;
  http.Port = static_cast<uint16_t>(options.Port);
  http.Threads = options.Threads;
  http.MaxConnections = options.MaxConnections;
  http.TimeoutSeconds = options.TimeoutSeconds;

  BlockStopSignals();

  std::unique_ptr<TPidFile> pid_file;
  if (!options.PidFile.empty()) pid_file = std::make_unique<TPidFile>(options.PidFile);
  THttpServer server(http, TRouter(options, protocol));
  server.Start();
  const bool v6 = options.Address.find(':') != std::string::npos;
  std::printf("listening on http://%s%s%s:%u%s\n", v6 ? "[" : "", options.Address.c_str(),
              v6 ? "]" : "", static_cast<unsigned>(server.Port()), options.CgiBin.c_str());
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
