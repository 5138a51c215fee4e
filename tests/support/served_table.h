// A table "streets" in a database of its own, filled by `mxserve import`, and servers over it:
// what the tests that run the library and load against a real mxserve start from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/dbf_writer.h"
#include "support/mariadb_test_database.h"
#include "support/mxserve_process.h"
#include "support/temp_folder.h"

namespace morvex::testing {

enum class TBackend { Sqlite, MariaDb };

class TServedTable {
 public:
  // Imports the records of `layout` (a dBASE file written for it) with the mxserve program
  // `mxserve` into a new SQLite file or a new database on the test command's MariaDB
  // (MariaDbTestUrl must be set for that); std::runtime_error when the import fails.
  TServedTable(std::string mxserve, TBackend backend, const TDbfLayout& layout);
  TServedTable(const TServedTable&) = delete;
  TServedTable& operator=(const TServedTable&) = delete;

  // A server over the database, with `args` after the database's and `env` over the test's
  // environment.
  std::unique_ptr<TMxserveProcess> Start(std::vector<std::string> args = {},
                                         const std::vector<std::string>& env = {}) const;
  // "--sqlite FILE" or "--mysql URL", as mxserve takes them.
  const std::vector<std::string>& Database() const { return FDatabase; }

 private:
  std::string FMxserve;
  TTempFolder FFolder;
  std::unique_ptr<TMariaDbTestDatabase> FMaria;
  std::vector<std::string> FDatabase;
};

}  // namespace morvex::testing
