#pragma once
// The threads a world starts of its own (releases, set-ups, region builds, the road-block
// loader): each is kept until it has ended and joined, those that ended when the next one
// starts, all of them when the world goes, so that no thread the world started outlives it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

// The share of a started job (a region worker's, a set-up's) in a live count, given back when
// the job ends, run or not. A job holds it as its first member, so that it is given back only
// once the rest of the job is freed.
struct LiveShare {
  std::shared_ptr<std::atomic<std::uint32_t>> live;
  explicit LiveShare(std::shared_ptr<std::atomic<std::uint32_t>> count) : live(std::move(count)) { ++*live; }
  LiveShare(LiveShare&&) noexcept = default;  // the moved-from share holds nothing
  ~LiveShare() {
    if (live) --*live;
  }
};


class WorldThreads {
 public:
  WorldThreads() = default;
  WorldThreads(const WorldThreads&) = delete;
  WorldThreads& operator=(const WorldThreads&) = delete;
  ~WorldThreads();

  // Starts `job` on a thread named `name`; an error (the system's text) when none can be started.
  core::Result<void> start(std::string_view name, std::function<void()> job);
  // Waits for every thread started so far and joins it.
  void join_all();
  // Threads started and not joined yet.
  std::size_t unjoined();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void join_ended();  // with the lock held

  std::mutex lock_;
  std::vector<Entry> threads_;
};

// A ThreadStart onto `threads`, which must outlive every call of it.
ThreadStart thread_start_on(WorldThreads& threads);

}  // namespace brenvik::multisim
