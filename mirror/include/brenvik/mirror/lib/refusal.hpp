#pragma once
// Refused connections after their 503 head: one thread keeps each of them open for a short,
// bounded drain, so that the client reads the refusal instead of a reset caused by its unread
// request. The accept loop never waits for it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "brenvik/mirror/lib/socket.hpp"
#include "brenvik/mirror/lib/timeouts.hpp"

namespace brenvik::mirror {

class RefusalDrainer {
 public:
  static constexpr std::size_t max_pending = 64;      // more are closed at once
  static constexpr std::size_t max_bytes = 64 * 1024;  // read from each before it is closed

  explicit RefusalDrainer(std::chrono::milliseconds drain_time);
  ~RefusalDrainer();
  RefusalDrainer(const RefusalDrainer&) = delete;
  RefusalDrainer& operator=(const RefusalDrainer&) = delete;

  // Takes a socket whose sending side is already shut down.
  void add(Socket socket);

 private:
  struct Pending {
    Socket socket;
    std::chrono::steady_clock::time_point deadline;
    std::size_t drained = 0;
  };
  void run();

  std::chrono::milliseconds drain_time_;
  int wake_fd_ = -1;  // an eventfd that interrupts the wait for new sockets and the stop
  std::mutex mutex_;
  std::deque<Socket> incoming_;
  bool stopping_ = false;
  std::thread thread_;
};

// The limit is reached: answers 503 (retry after 5 s) without reading anything, ends the sending
// side and hands the socket to `drainer`. Errors are ignored.
void refuse_connection(RefusalDrainer& drainer, Socket socket, const MirrorTimeouts& timeouts);

}  // namespace brenvik::mirror
