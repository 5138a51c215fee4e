// mxserve as a program: opening the database, the two scripts on their paths, the log, and
// `mxserve import`.
#pragma once

#include <memory>

#include "database.h"
#include "mariadb_database.h"
#include "options.h"

namespace mxserve {

// Connections to the database the options name. Fails (std::runtime_error) for a bad URL.
std::unique_ptr<IDatabaseFactory> MakeDatabaseFactory(const TDatabaseOption& option, bool read_only,
                                                      bool create,
                                                      const TMariaDbOptions& mariadb = {});

// Serves until SIGINT or SIGTERM; the process's exit status. Prints
// "listening on http://ADDR:PORT<cgi-bin>" on stdout once it accepts connections, by when the
// pid file of --pid-file is written; the file goes again when the server stops.
int RunServer(const TServeOptions& options);

}  // namespace mxserve
