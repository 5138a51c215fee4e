/*
 * Passes jobs from Push through a locked deque to a fixed set of threads, which run them outside
 * the lock; Stop ends the threads first and then calls off what is left.
 */
#include "work_queue.h"

namespace mxserve {

TWorkQueue::TWorkQueue(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) FThreads.emplace_back([this] { Run(); });
}

TWorkQueue::~TWorkQueue() { Stop(); }

bool TWorkQueue::Push(TJob job) {
  {
    std::lock_guard lock(FLock);
    if (FStopping) return false;
    FJobs.push_back(std::move(job));
  }
  FWake.notify_one();
  return true;
}

void TWorkQueue::Stop() {
  std::deque<TJob> left;
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  for (std::thread& t : FThreads)
    if (t.joinable()) t.join();
  {
    std::lock_guard lock(FLock);
    // Taken out so that the jobs are called without the lock, which a job calling Push would need.
    left.swap(FJobs);
  }
  for (TJob& job : left) job(false);
}

void TWorkQueue::Run() {
  while (true) {
    TJob job;
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, [&] { return FStopping || !FJobs.empty(); });
      // Checked before the queue, so jobs still waiting are left to Stop.
      if (FStopping) return;
      job = std::move(FJobs.front());
      FJobs.pop_front();
    }
    job(true);
  }
}

}  // namespace mxserve
