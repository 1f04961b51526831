#pragma once
// The threads of admitted connections: one thread serves one connection at a time, and a thread
// whose connection ended waits a while to be handed the next one instead of ending. Starting a
// thread (its stack, its set-up, its end) cost more than serving a small request. A waiting
// thread sleeps on a futex of its own and is woken alone, and the last to start waiting is
// handed the next connection first: one wake-up per hand-off, to the thread whose stack is
// still in the cache.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/mirror/lib/connection.hpp"
#include "brenvik/mirror/lib/timeouts.hpp"

namespace brenvik::mirror {

// What a connection thread serves: the admitted socket's descriptor and the server's shares.
struct ConnectionStart {
  int fd;
  SocketAddress peer;  // as the accept gave it
  SharedPath blobs_dir;
  SharedCount live_connections;
  MirrorTimeouts timeouts;
};

class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
 public:
  explicit ConnectionThreads(std::chrono::milliseconds idle_keep = std::chrono::seconds(10)) : idle_keep_(idle_keep) {}

  // Hands the connection to a waiting thread, or starts a thread for it. On failure nothing
  // owns the descriptor: the caller closes it.
  core::Result<void> serve(ConnectionStart start);

  // Threads waiting for a connection now.
  std::size_t idle() const;

 private:
  // A thread waiting for a connection: the connection it is handed, and 1 in `handed` once it
  // is there.
  struct Waiting {
    std::optional<ConnectionStart> next;
    std::atomic<std::uint32_t> handed{0};

    void hand(ConnectionStart start);
    // Whether a connection came within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout);
    ConnectionStart take();
  };

  static void* run(void* argument);
  // Serves connections until none comes within the idle time.
  void serve_from(ConnectionStart first);

  const std::chrono::milliseconds idle_keep_;
  mutable std::mutex mutex_;
  std::vector<Waiting*> waiting_;  // the last to start waiting at the back
};

}  // namespace brenvik::mirror
