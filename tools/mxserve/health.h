// GET /health: whether this server can serve now, for a load balancer's checks. It answers on
// a thread of its own (a lane of the HTTP server) over a database connection of its own, so
// that requests waiting on the database keep it from neither: 200 when the connection answers
// and, on a Galera node, the node is ready and synced; 503 with the reason otherwise.
#pragma once

#include <chrono>
#include <memory>

#include "database.h"
#include "http_server.h"

namespace mxserve {

class THealthCheck {
 public:
  explicit THealthCheck(IDatabaseFactory& factory) : FFactory(factory) {}

  // The answer, a plain text (UTF-8). A check within half a second of the last one is given
  // that one's outcome: close checks ask the database once. Called from one thread at a time.
  THttpReply Answer();

 private:
  IDatabaseFactory& FFactory;
  std::unique_ptr<IDatabase> FDb;
  std::chrono::steady_clock::time_point FAsked;
  THttpReply FLast;
  bool FHasLast = false;
};

}  // namespace mxserve
