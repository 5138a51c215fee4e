// The MariaDB (and MySQL) backend, over the C connector: one connection per server thread,
// text in utf8mb4. Comparisons of text follow the columns' collation; tables made by
// `mxserve import` use a binary one, so that they are case-sensitive as the library's limits
// are. Records are ordered in the server process, with the library's order of texts, which no
// collation of the database reproduces.
#pragma once

#include <memory>

#include "database.h"
#include "mysql_url.h"

namespace mxserve {

struct TMariaDbOptions {
  // Reads wait until the node has applied what the cluster committed before they began
  // (wsrep_sync_wait = 1): a client reads its own writes whatever node it reads from.
  bool ReadYourWrites = false;
  // After a fail-over to a later address of the URL, new connections try the first ones again
  // once this long has passed.
  unsigned FailBackSeconds = 30;
};

// Connections to the first address of the URL that answers, in order; with several
// addresses, one that answers but is a cluster's node not ready for use (IDatabase::Unready)
// is passed over too. A connection that cannot be made anywhere fails with
// EDatabaseUnreachable, or EDatabaseBusy when every node answered not ready.
std::unique_ptr<IDatabaseFactory> MakeMariaDbFactory(const TMysqlUrl& url,
                                                     const TMariaDbOptions& options = {});

}  // namespace mxserve
