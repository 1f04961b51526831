#include "brenvik/mirror/lib/connection_threads.hpp"

#include <pthread.h>
#include <signal.h>

namespace brenvik::mirror {
namespace {

// A connection thread needs little stack (two 8 KiB buffers and message formatting); a small
// stack also keeps the stacks of ended threads in the C library's cache for reuse.
constexpr std::size_t connection_stack_size = 256 * 1024;

struct ThreadStart {
  std::shared_ptr<ConnectionThreads> threads;
  ConnectionStart first;
};

}  // namespace

std::size_t ConnectionThreads::idle() const {
  const std::lock_guard lock(mutex_);
  return idle_;
}

core::Result<void> ConnectionThreads::serve(ConnectionStart start) {
  {
    const std::lock_guard lock(mutex_);
    // Every idle thread takes one handed connection before it may end, so this one is served.
    if (idle_ > waiting_.size()) {
      waiting_.push_back(std::move(start));
      handed_.notify_one();
      return {};
    }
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
  for (;;) {
    mirror_connection_thread(Socket(next.fd), next.peer, std::move(next.blobs_dir), std::move(next.live_connections),
                             next.timeouts);
    std::unique_lock lock(mutex_);
    ++idle_;
    const bool handed = handed_.wait_for(lock, idle_keep_, [this] { return !waiting_.empty(); });
    --idle_;
    if (!handed) return;
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

}  // namespace brenvik::mirror
