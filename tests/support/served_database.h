// A database for end-to-end tests of remote views: a SQLite file of its own, or a database of
// its own on the test command's private MariaDB, filled by `mxserve import` (or by statements
// of the test) and served by mxserve processes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/dbf_writer.h"
#include "support/mariadb_test_database.h"
#include "support/mxserve_process.h"
#include "support/remote_protocol.h"
#include "support/temp_folder.h"

namespace morvex::testing {

enum class TBackend { Sqlite, MariaDb };

// "Sqlite" or "MariaDb", for test names.
const char* BackendName(TBackend backend);
// Whether the backend can be tested here: SQLite always, MariaDB with MORVEX_MARIADB_URL.
bool BackendAvailable(TBackend backend);

class TServedDatabase {
 public:
  // A new empty database named after `name`; `mxserve` is the program. std::runtime_error when
  // MariaDB is asked for without an instance (check BackendAvailable first).
  TServedDatabase(TBackend backend, std::string mxserve, std::string_view name);
  // A new empty MariaDB database on the server of `mariadb_url` (another than the private
  // instance: a node of the Galera cluster).
  TServedDatabase(std::string mxserve, std::string_view name, const std::string& mariadb_url);
  TServedDatabase(const TServedDatabase&) = delete;
  TServedDatabase& operator=(const TServedDatabase&) = delete;

  TBackend Backend() const { return FBackend; }
  // The folder of the database's files (SQLite), free for the test's own files too.
  const TTempFolder& Folder() const { return FFolder; }
  // The URL of the new MariaDB database; empty for SQLite.
  std::string MariaDbUrl() const { return FMaria ? FMaria->Url() : std::string(); }
  // "--sqlite FILE" or "--mysql URL", as mxserve takes them.
  const std::vector<std::string>& DatabaseArgs() const { return FDatabaseArgs; }

  // `mxserve import` of the view that the file `definition` defines into the new table
  // `table`; std::runtime_error with what the program wrote when it fails.
  void Import(const std::string& table, const std::string& definition) const;
  // Import of the records of `layout`: a dBASE file of them and a view over it are written
  // into Folder() first.
  void ImportRecords(const std::string& table, const TDbfLayout& layout) const;
  // Runs one statement (UTF-8) on the database itself, past the server; std::runtime_error
  // with the database's message.
  void Exec(const std::string& sql) const;
  // A server over the database, with the further arguments and `env` over the test's
  // environment.
  std::unique_ptr<TMxserveProcess> Serve(std::vector<std::string> args = {},
                                         const std::vector<std::string>& env = {}) const;

 private:
  TBackend FBackend;
  std::string FMxserve;
  TTempFolder FFolder;
  std::unique_ptr<TMariaDbTestDatabase> FMaria;
  std::vector<std::string> FDatabaseArgs;
};

// The definition of a remote table of `table` at the server.
TRemoteDefinition DefinitionFor(const TMxserveProcess& server, std::string table = "streets");

}  // namespace morvex::testing
