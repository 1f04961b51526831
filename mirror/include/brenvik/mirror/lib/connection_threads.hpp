#pragma once
// The threads of admitted connections. One thread serves one connection at a time; a thread
// whose connection ended waits on the listener itself and serves the next connection it
// accepts, so a request costs one wake-up (the accepting thread's) rather than two (the accept
// loop's and then its hand-off to a thread). A thread that accepts nothing for a while ends.
//
// The accept loop accepts only while no connection thread waits: when every thread is busy
// (or none was started yet), and at the connection limit, where the waiting threads are busy
// too. Whichever thread accepts applies the same admission: the count of live connections
// is raised first; past the limit the connection that has waited longest for a request head
// gives up its place, and only when none waits is the newcomer answered with 503 and drained.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "brenvik/core/error.hpp"
#include "brenvik/mirror/lib/connection.hpp"
#include "brenvik/mirror/lib/refusal.hpp"
#include "brenvik/mirror/lib/socket.hpp"
#include "brenvik/mirror/lib/timeouts.hpp"

namespace brenvik::mirror {

// What every connection shares with the accept loop.
struct ConnectionShares {
  SharedPath blobs_dir;
  SharedCount live_connections;
  std::size_t max_connections = 256;
  MirrorTimeouts timeouts;
  std::shared_ptr<RefusalDrainer> refusals;
  SharedWaitingHeads waiting;
};

// An admitted connection to serve: the bare descriptor (its thread owns it) and the peer.
struct ConnectionStart {
  int fd;
  SocketAddress peer;  // as the accept gave it
};

class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
 public:
  // The threads accept from a copy of `listener`'s descriptor, which must be non-blocking (a
  // thread woken for a connection that another took goes back to waiting).
  static core::Result<std::shared_ptr<ConnectionThreads>> create(
      const Socket& listener, ConnectionShares shares,
      std::chrono::milliseconds idle_keep = std::chrono::seconds(10));

  ConnectionThreads(Socket listener, ConnectionShares shares, std::chrono::milliseconds idle_keep)
      : listener_(std::move(listener)), shares_(std::move(shares)), idle_keep_(idle_keep) {}

  // Raises the count of live connections for `socket`. At the limit a connection waiting for
  // its head is ended to make room; when every connection is being answered, `socket` is
  // answered with 503, handed to the drainer and false returned.
  bool admit(Socket& socket) const;

  // Starts a thread for an admitted connection. On failure nothing owns the descriptor: the
  // caller closes it and gives back its share of the count.
  core::Result<void> serve(ConnectionStart start);

  // Blocks while a connection thread waits on the listener; false once the threads are stopped.
  bool wait_until_none_waits();

  // Threads waiting on the listener for a connection now.
  std::size_t idle() const;

  // Ends the waiting: the listener is shut down, waiting threads end at once and busy ones
  // after their connection. For a server that is taken down (tests); the mirror never stops.
  void stop();

  const ConnectionShares& shares() const { return shares_; }

 private:
  static void* run(void* argument);
  // Serves `first`, then each connection this thread accepts, until none comes within the
  // idle time.
  void serve_from(ConnectionStart first);
  // Waits on the listener (through `poller`) for a connection and admits it; nothing after the
  // idle time, an accept failure or the stop.
  std::optional<ConnectionStart> take_next(int poller);
  void leave_idle();

  const Socket listener_;
  const ConnectionShares shares_;
  const std::chrono::milliseconds idle_keep_;
  mutable std::mutex mutex_;
  std::condition_variable none_waits_;
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

}  // namespace brenvik::mirror
