// Threads that run jobs in the order they were queued: the server's request workers, and a
// lane of their own for the requests that must not wait behind the others.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mxserve {

class TWorkQueue {
 public:
  // Called with true to run the job, with false when the queue stopped before it ran (the job
  // must still end what it began, quickly).
  using TJob = std::function<void(bool run)>;

  explicit TWorkQueue(unsigned threads);
  // Stop().
  ~TWorkQueue();
  TWorkQueue(const TWorkQueue&) = delete;
  TWorkQueue& operator=(const TWorkQueue&) = delete;

  // Queues the job; false (nothing queued) once the queue stopped.
  bool Push(TJob job);
  // Lets the running jobs end, calls the queued ones with false, joins the threads.
  void Stop();

 private:
  void Run();

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TJob> FJobs;
  bool FStopping = false;
  std::vector<std::thread> FThreads;
};

}  // namespace mxserve
