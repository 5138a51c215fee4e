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

std::unique_ptr<IDatabaseFactory> MakeMariaDbFactory(const TMysqlUrl& url);

}  // namespace mxserve
