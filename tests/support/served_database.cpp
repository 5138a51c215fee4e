/*
 * Gives a test one database of its own on SQLite or MariaDB and runs the mxserve program over it.
 * Both constructors reduce the backend to a pair of arguments, an option and a file or URL, which
 * Import and Serve hand to the program. Exec goes around the program to the database itself, and
 * ImportRecords writes its input files before it goes through Import.
 */
#include "support/served_database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace morvex::testing {

const char* BackendName(TBackend backend) {
  return backend == TBackend::Sqlite ? "Sqlite" : "MariaDb";
}

bool BackendAvailable(TBackend backend) {
  return backend == TBackend::Sqlite || MariaDbTestUrl().has_value();
}

TServedDatabase::TServedDatabase(TBackend backend, std::string mxserve, std::string_view name)
    : FBackend(backend), FMxserve(std::move(mxserve)) {
  // Only the path is composed here, nothing is opened yet. FMaria stays null, and Exec picks
  // SQLite by that.
  if (backend == TBackend::Sqlite) {
    FDatabaseArgs = {"--sqlite", (FFolder.Path() / (std::string(name) + ".db")).string()};
    return;
  }
  const std::optional<std::string> url = MariaDbTestUrl();
  if (!url) throw std::runtime_error(std::string(kNoMariaDb));
  FMaria = std::make_unique<TMariaDbTestDatabase>(*url, name);
  FDatabaseArgs = {"--mysql", FMaria->Url()};
}

// Members are initialised in the order the class declares them, so FMaria has to stay declared
// above FDatabaseArgs, which asks it for the URL.
TServedDatabase::TServedDatabase(std::string mxserve, std::string_view name,
                                 const std::string& mariadb_url)
    : FBackend(TBackend::MariaDb),
      FMxserve(std::move(mxserve)),
      FMaria(std::make_unique<TMariaDbTestDatabase>(mariadb_url, name)),
      FDatabaseArgs({"--mysql", FMaria->Url()}) {}

void TServedDatabase::Import(const std::string& table, const std::string& definition) const {
  TProgramRun run = RunProgram(
      FMxserve, {"import", FDatabaseArgs[0], FDatabaseArgs[1], "--table", table, definition});
  if (run.Status != 0) throw std::runtime_error("mxserve import failed: " + run.Err);
}

void TServedDatabase::Exec(const std::string& sql) const {
  if (FMaria) return FMaria->Exec(sql);
  sqlite3* db = nullptr;
  const int opened = sqlite3_open(FDatabaseArgs[1].c_str(), &db);
  char* error = nullptr;
  // The server holds the file open too: wait for its locks as it waits for ours.
  if (opened == SQLITE_OK) sqlite3_busy_timeout(db, 10000);
  const int done =
      opened == SQLITE_OK ? sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) : opened;
  // Copied before the next two calls release the memory the text lives in. After a failed open
  // error is still null and the handle supplies the message.
  std::string message = error ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  sqlite3_close(db);
  if (done != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
}

void TServedDatabase::ImportRecords(const std::string& table, const TDbfLayout& layout) const {
  const std::string encoding =
      layout.Encoding == TDbfEncoding::Win1251 ? R"( encoding="windows-1251")" : "";
  // The view names the dBASE file without a folder ("streets.dbf" for "streets"), so both files
  // are written side by side.
  FFolder.Write(table + ".dbf", DbfImage(layout));
  Import(table,
         FFolder
             .Write(table + ".xml", R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" )"
                                    R"(file=")" +
                                        table + R"(.dbf")" + encoding + "/></morvex>")
             .string());
}

std::unique_ptr<TMxserveProcess> TServedDatabase::Serve(std::vector<std::string> args,
                                                        const std::vector<std::string>& env) const {
  args.insert(args.begin(), FDatabaseArgs.begin(), FDatabaseArgs.end());
  return std::make_unique<TMxserveProcess>(FMxserve, args, env);
}

TRemoteDefinition DefinitionFor(const TMxserveProcess& server, std::string table) {
  // "http://127.0.0.1:PORT/cgi-bin/": the host is what comes before the folder.
  const std::string& url = server.Url();
  TRemoteDefinition def;
  def.Host = url.substr(0, url.find('/', url.find("//") + 2));
  def.Table = std::move(table);
  return def;
}

}  // namespace morvex::testing
