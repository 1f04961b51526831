#include "brenvik/mirror/lib/connection_threads.hpp"

#include <pthread.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace brenvik::mirror {
namespace {

// A connection thread needs little stack (two 8 KiB buffers and message formatting); a small
// stack also keeps the stacks of ended threads in the C library's cache for reuse.
constexpr std::size_t connection_stack_size = 256 * 1024;

struct ThreadStart {
  std::shared_ptr<ConnectionThreads> threads;
  ConnectionStart first;
};

// The futex calls without spinning first: on a busy processor the waker runs the woken thread
// anyway, and a spin (or a yield) only delays it.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* timeout) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
            nullptr, 0);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void ConnectionThreads::Waiting::hand(ConnectionStart start) {
  next = std::move(start);
  handed.store(1, std::memory_order_release);
  futex_wake_one(handed);
}

bool ConnectionThreads::Waiting::wait_for(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  while (handed.load(std::memory_order_acquire) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                        static_cast<long>(left.count() % 1'000'000'000)};
    futex_wait(handed, 0, &wait);  // woken, timed out or interrupted: the loop looks again
  }
  return true;
}

ConnectionStart ConnectionThreads::Waiting::take() {
  ConnectionStart start = std::move(*next);
  next.reset();
  handed.store(0, std::memory_order_relaxed);
  return start;
}

std::size_t ConnectionThreads::idle() const {
  const std::lock_guard lock(mutex_);
  return waiting_.size();
}

core::Result<void> ConnectionThreads::serve(ConnectionStart start) {
  Waiting* waiting = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (!waiting_.empty()) {
      waiting = waiting_.back();
      waiting_.pop_back();
    }
  }
  // A thread taken from the list takes what it is handed before it may end, so this is served.
  if (waiting) {
    waiting->hand(std::move(start));
    return {};
  }
  auto owned = std::make_unique<ThreadStart>(ThreadStart{shared_from_this(), std::move(start)});
  pthread_attr_t attributes;
  if (const int e = pthread_attr_init(&attributes); e != 0) return std::unexpected(core::os_error(e));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, connection_stack_size);
  pthread_t thread;
  const int e = pthread_create(&thread, &attributes, run, owned.get());
  pthread_attr_destroy(&attributes);
  if (e != 0) return core::fail("starting a connection thread: {}", core::os_error(e).message());
  (void)owned.release();
  return {};
}

void* ConnectionThreads::run(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  // sendfile cannot be told MSG_NOSIGNAL: with SIGPIPE blocked in this thread, a write to a
  // peer that went away fails with EPIPE instead of ending the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const auto threads = std::move(start->threads);
  threads->serve_from(std::move(start->first));
  return nullptr;
}

void ConnectionThreads::serve_from(ConnectionStart first) {
  ConnectionStart next = std::move(first);
  Waiting self;  // lives as long as the thread, so a late hand-off never meets a dead one
  for (;;) {
    mirror_connection_thread(Socket(next.fd), next.peer, std::move(next.blobs_dir), std::move(next.live_connections),
                             next.timeouts);
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(&self);
    }
    if (!self.wait_for(idle_keep_)) {
      std::unique_lock lock(mutex_);
      const auto listed = std::find(waiting_.begin(), waiting_.end(), &self);
      if (listed != waiting_.end()) {
        waiting_.erase(listed);
        return;
      }
      // Taken from the list just as the wait ended: the connection is on its way.
      lock.unlock();
      while (!self.wait_for(idle_keep_)) {
      }
    }
    next = self.take();
  }
}

}  // namespace brenvik::mirror
