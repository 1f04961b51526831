#pragma once
// The two process-wide worker pools: the frame thread pool (the traffic step's per-car work)
// and the streaming thread pool (world tiles and road blocks). Both are fixed-size work-stealing
// pools whose threads are named "frame-N" / "stream-N" when they join the pool, and keep that name
// after they leave it, until they work for another pool.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace brenvik::core {

// Thread counts for `processors` logical processors (those the process may run on): the frame
// pool one for each (at least one); the streaming pool 2 below 6 processors, else half of them.
unsigned frame_pool_threads(unsigned processors);
unsigned streaming_pool_threads(unsigned processors);

class WorkerPool {
 public:
  // `name` is the thread-name prefix ("frame" gives frame-0, frame-1, ...).
  WorkerPool(std::string name, unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  const std::string& name() const;
  unsigned thread_count() const;
  // True on one of this pool's threads while it works for the pool.
  bool on_pool_thread() const;
  // How many of the pool's threads are in its arena now (idle ones leave it between passes).
  unsigned workers_inside() const;

  // Runs job(0), ..., job(count - 1) spread over the pool and returns when all have finished.
  // A caller from outside hands the jobs over and blocks; a pool thread (a job that itself asks
  // its pool for parallel work) takes part in the work, so waiting on the own pool cannot
  // deadlock. An exception from a job cancels the jobs not yet started and reaches the caller.
  void for_each(std::size_t count, const std::function<void(std::size_t)>& job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

WorkerPool& frame_thread_pool();
WorkerPool& streaming_thread_pool();

}  // namespace brenvik::core
