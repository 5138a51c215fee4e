/*
 * Lends out idle connections before opening new ones; leases return them through GiveBack, and
 * FLock guards FIdle and FOpen.
 */
#include "connection_pool.h"

namespace mxserve {

TConnectionPool::TLease TConnectionPool::Acquire() {
  std::unique_lock lock(FLock);
  FFree.wait(lock, [&] { return !FIdle.empty() || FOpen < FSize; });
  if (!FIdle.empty()) {
    std::unique_ptr<IDatabase> db = std::move(FIdle.back());
    FIdle.pop_back();
    return TLease(*this, std::move(db));
  }
  // Counting the slot before unlocking keeps FSize the limit while Open runs unlocked; a failed
  // Open releases the slot.
  ++FOpen;
  lock.unlock();
  try {
    return TLease(*this, FFactory.Open());
  } catch (...) {
    lock.lock();
    --FOpen;
    FFree.notify_one();
    throw;
  }
}

void TConnectionPool::GiveBack(std::unique_ptr<IDatabase> db, bool broken) {
  if (broken) db.reset();  // closed outside the lock's reach of other borrowers' waits
  std::lock_guard lock(FLock);
  if (broken || !db) {
    --FOpen;
  } else {
    FIdle.push_back(std::move(db));
  }
  FFree.notify_one();
}

}  // namespace mxserve
