/*
 * Turns away connections with a 503 and then reads what their clients still send for a while,
 * because closing a TCP socket with unread input can reset the connection and lose the response.
 * The refusing thread sends the response and queues the socket; one background thread drains the
 * queued sockets. The queue and the stop flag are shared under the mutex, and an eventfd wakes the
 * thread from its poll.
 */
#include "brenvik/mirror/lib/refusal.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <vector>

#include "brenvik/mirror/lib/http.hpp"

namespace brenvik::mirror {

using Clock = std::chrono::steady_clock;

RefusalDrainer::RefusalDrainer(std::chrono::milliseconds drain_time) : drain_time_(drain_time) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without the eventfd there is no drain: refused sockets are then closed straight away.
  if (wake_fd_ >= 0) thread_ = std::thread([this] { run(); });
}

// The flag is set before the wake-up so that the woken thread sees it, and the eventfd is closed
// only after the join because the thread polls it until then.
RefusalDrainer::~RefusalDrainer() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// The socket is taken by value, so each early return closes it undrained.
void RefusalDrainer::add(Socket socket) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    if (incoming_.size() >= max_pending) return;
    incoming_.push_back(std::move(socket));
  }
  // The eventfd keeps its count, so a wake-up written before the thread reaches its poll is not
  // lost.
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void RefusalDrainer::run() {
  std::vector<Pending> pending;
  std::vector<pollfd> polled;
  std::array<std::uint8_t, 8192> scratch;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      while (!incoming_.empty()) {
        // With the list full, the socket is not moved out and pop_front closes it.
        if (pending.size() < max_pending)
          pending.push_back({std::move(incoming_.front()), Clock::now() + drain_time_, 0});
        incoming_.pop_front();
      }
    }
    // One reading of the clock serves both steps: entries that survive the erase have time left,
    // so their waits below are at least 1 ms.
    const auto now = Clock::now();
    std::erase_if(pending, [&](const Pending& p) { return p.deadline <= now; });

    // A negative time-out makes poll wait without bound, which suits an empty list.
    int wait_ms = -1;
    // The eventfd comes first, so pending[i] belongs to polled[i + 1]; the list must not change
    // until the results are read.
    polled.assign(1, pollfd{wake_fd_, POLLIN, 0});
    for (const auto& p : pending) {
      polled.push_back({p.socket.fd(), POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
    }
    if (::poll(polled.data(), polled.size(), wait_ms) < 0) continue;  // interrupted: look again

    if (polled[0].revents & POLLIN) {
      // Reading resets the count; otherwise the next poll would return at once.
      std::uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    // Read what each ready client sent; the end of its stream, an error or the byte bound
    // closes it (the destructor of the erased entry).
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (polled[i + 1].revents == 0) continue;
      auto& p = pending[i];
      const ssize_t n = ::recv(p.socket.fd(), scratch.data(), scratch.size(), MSG_DONTWAIT);
      if (n > 0) p.drained += static_cast<std::size_t>(n);
      // Only marked as expired, since erasing here would shift the indices; the next round removes
      // it.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || p.drained >= max_bytes)
        p.deadline = Clock::time_point::min();
    }
  }
}

// Sending happens on the caller's thread, bounded by the write time-out. Shutting down only the
// write side marks the end of the response and leaves the socket readable for draining.
void refuse_connection(RefusalDrainer& drainer, Socket socket, const MirrorTimeouts& timeouts) {
  (void)socket.set_write_timeout(timeouts.refusal_write);
  const std::string head = mirror_write_response(503, reason_phrase(503), {{"retry-after", "5"}}, 0, false);
  if (!socket.send_all(head) || !socket.shutdown_write()) return;
  drainer.add(std::move(socket));
}

}  // namespace brenvik::mirror
