/*
 * Keeps the watched requests in a list under FLock: a TScope adds its entry and wakes the thread,
 * Run polls the entries and interrupts the databases of clients that are gone, and the scope's end
 * removes the entry.
 */
#include "statement_watch.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace mxserve {

// FThread is declared last, so the lock and the list exist before Run starts.
TStatementWatch::TStatementWatch() : FThread([this] { Run(); }) {}

TStatementWatch::~TStatementWatch() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  FThread.join();
}

TStatementWatch::TScope::TScope(TStatementWatch& watch, IDatabase& db,
                                const std::function<bool()>& client_gone)
    : FWatch(watch), FDb(client_gone ? &db : nullptr) {
  if (!FDb) return;
  std::lock_guard lock(FWatch.FLock);
  // Only the address of client_gone is kept: the function must outlive the scope.
  FWatch.FWatched.push_back({FDb, &client_gone, false});
  FWatch.FWake.notify_all();
}

TStatementWatch::TScope::~TScope() {
  if (!FDb) return;
  std::lock_guard lock(FWatch.FLock);
  std::erase_if(FWatch.FWatched, [&](const TWatched& w) { return w.Db == FDb; });
}

void TStatementWatch::Run() {
  std::unique_lock lock(FLock);
  while (!FStopping) {
    if (FWatched.empty()) {
      FWake.wait(lock, [&] { return FStopping || !FWatched.empty(); });
      continue;
    }
    FWake.wait_for(lock, std::chrono::milliseconds(100), [&] { return FStopping; });
    for (TWatched& w : FWatched) {
      // Each entry is interrupted once at most.
      if (w.Interrupted || !(*w.ClientGone)()) continue;
      w.Interrupted = true;
      // Under the lock: the request's end waits for it.
      try {
        w.Db->Interrupt();
      } catch (const std::exception&) {
        // The statement runs to its deadline then.
      }
    }
  }
}

}  // namespace mxserve
