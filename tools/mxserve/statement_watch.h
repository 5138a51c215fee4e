// Stops the database work of requests whose client went away: a client that hangs up on a
// slow selection must not leave a server thread and a database connection busy with it. One
// thread looks at the requests being answered every 100 ms and interrupts the connection of
// each whose client is gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "database.h"

namespace mxserve {

class TStatementWatch {
 public:
  TStatementWatch();
  // Stops the thread; no request may be watched any more.
  ~TStatementWatch();
  TStatementWatch(const TStatementWatch&) = delete;
  TStatementWatch& operator=(const TStatementWatch&) = delete;

  // While it lives, `db` is interrupted once `client_gone` tells so. Its end waits for an
  // interruption under way, so that none reaches the connection's next request.
  class TScope {
   public:
    TScope(TStatementWatch& watch, IDatabase& db, const std::function<bool()>& client_gone);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TStatementWatch& FWatch;
    IDatabase* FDb;
  };

 private:
  struct TWatched {
    IDatabase* Db;
    const std::function<bool()>* ClientGone;
    bool Interrupted;
  };
  void Run();

  std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  std::vector<TWatched> FWatched;
  std::thread FThread;
};

}  // namespace mxserve
