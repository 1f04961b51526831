#pragma once
// A thread start for the world that keeps each job instead of running it, so that a test sees the
// world before and after the job and runs it when it chooses.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim::test {

struct HeldThreads {
  std::vector<std::string> names;
  std::vector<std::function<void()>> jobs;
  ThreadStart start() {
    return [this](std::string_view name, std::function<void()> job) -> core::Result<void> {
      names.emplace_back(name);
      jobs.push_back(std::move(job));
      return {};
    };
  }
  std::size_t count(std::string_view name) const {
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }
  // Runs the jobs held so far (those they start are held for a later call).
  void run_all() {
    auto held = std::move(jobs);
    jobs.clear();
    for (auto& job : held) job();
  }
};

// Declared after the world: runs what a test still holds when it ends early (a failed assertion),
// so that the world, which waits for its jobs when it goes, can go.
struct RunHeldAtEnd {
  HeldThreads& held;
  std::function<void()>* also = nullptr;  // a job the test took out of `held`
  ~RunHeldAtEnd() {
    if (also && *also) (*also)();
    held.run_all();
  }
};

}  // namespace brenvik::multisim::test
