// Database connections shared by the server's threads: each request borrows one and gives it
// back; a connection that failed is dropped and a fresh one opened on the next need.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "database.h"

namespace mxserve {

class TConnectionPool {
 public:
  // At most `size` connections are open at once; a borrower waits for a free one.
  TConnectionPool(IDatabaseFactory& factory, size_t size) : FFactory(factory), FSize(size) {}

  class TLease {
   public:
    TLease(TConnectionPool& pool, std::unique_ptr<IDatabase> db)
        : FPool(pool), FDb(std::move(db)) {}
    ~TLease() { FPool.GiveBack(std::move(FDb), FBroken); }
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;
    IDatabase& operator*() const { return *FDb; }
    IDatabase* operator->() const { return FDb.get(); }
    // The connection is not given back but closed (after a database failure).
    void Discard() { FBroken = true; }

   private:
    TConnectionPool& FPool;
    std::unique_ptr<IDatabase> FDb;
    bool FBroken = false;
  };

  // Fails as the factory's Open when a new connection cannot be made.
  TLease Acquire();

 private:
  void GiveBack(std::unique_ptr<IDatabase> db, bool broken);

  IDatabaseFactory& FFactory;
  const size_t FSize;
  std::mutex FLock;
  std::condition_variable FFree;
  std::vector<std::unique_ptr<IDatabase>> FIdle;
  size_t FOpen = 0;  // idle and lent
};

}  // namespace mxserve
