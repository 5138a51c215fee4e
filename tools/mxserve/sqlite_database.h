// The SQLite backend: one database file, one connection per server thread.
#pragma once

#include <memory>
#include <string>

#include "database.h"

namespace mxserve {

// Connections to the file `path`. `read_only` opens it read-only; `create` makes the file when
// it is missing (import). Writable connections use write-ahead logging, so that readers and
// the one writer do not wait for each other.
std::unique_ptr<IDatabaseFactory> MakeSqliteFactory(std::string path, bool read_only, bool create);

}  // namespace mxserve
