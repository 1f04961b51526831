/*
 * Keeps the started threads in a list under one lock. start first joins those whose flag says they
 * have ended and then adds its own, while join_all takes the whole list away before waiting.
 */
#include "world_threads.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "brenvik/core/platform.hpp"

namespace brenvik::multisim {

WorldThreads::~WorldThreads() { join_all(); }

core::Result<void> WorldThreads::start(std::string_view name, std::function<void()> job) {
  const std::lock_guard guard(lock_);
  join_ended();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    // Room first: a push_back that threw after the thread is made would destroy it unjoined.
    if (threads_.size() == threads_.capacity()) threads_.reserve(std::max<std::size_t>(4, 2 * threads_.size()));
    std::thread thread([name = std::string(name), job = std::move(job), ended]() mutable {
      core::set_thread_name(name);
      job();
      job = nullptr;  // what the job holds is freed before the thread counts as ended
      *ended = true;
    });
    threads_.push_back({std::move(thread), std::move(ended)});
    return {};
  } catch (const std::system_error& e) {
    // No entry was added, so a failed start leaves nothing to join.
    return core::fail("{}", e.what());
  }
}

void WorldThreads::join_all() {
  std::vector<Entry> all;
  {
    const std::lock_guard guard(lock_);
    all = std::move(threads_);
    threads_.clear();
  }
  // Joined with the lock released, as a running job that calls start or unjoined would otherwise
  // wait for it forever.
  for (Entry& entry : all) entry.thread.join();
}

std::size_t WorldThreads::unjoined() {
  const std::lock_guard guard(lock_);
  return threads_.size();
}

void WorldThreads::join_ended() {
  std::erase_if(threads_, [](Entry& entry) {
    if (!entry.ended->load()) return false;
    // Waits only briefly: setting the flag is the last thing the thread's function does.
    entry.thread.join();
    return true;
  });
}

ThreadStart thread_start_on(WorldThreads& threads) {
  return [&threads](std::string_view name, std::function<void()> job) { return threads.start(name, std::move(job)); };
}

}  // namespace brenvik::multisim
