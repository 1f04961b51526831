#pragma once
// The threads of admitted connections: one thread serves one connection at a time, and a thread
// whose connection ended waits a while to be handed the next one instead of ending. Starting a
// thread (its stack, its set-up, its end) cost more than serving a small request.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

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
  static void* run(void* argument);
  // Serves connections until none comes within the idle time.
  void serve_from(ConnectionStart first);

  const std::chrono::milliseconds idle_keep_;
  mutable std::mutex mutex_;
  std::condition_variable handed_;
  std::deque<ConnectionStart> waiting_;  // handed over, not yet taken
  std::size_t idle_ = 0;
};

}  // namespace brenvik::mirror
