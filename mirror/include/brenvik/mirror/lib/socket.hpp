#pragma once
// TCP sockets as the mirror uses them: a listener, and connected sockets with time-outs,
// no-delay and a half close.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brenvik/core/error.hpp"
#include "brenvik/core/socket_address.hpp"

namespace brenvik::mirror {

// Socket addresses are core's numeric ones.
using core::parse_socket_address;
using core::SocketAddress;

// An owned socket descriptor, closed when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();
  int release() { return std::exchange(fd_, -1); }

  core::Result<SocketAddress> peer_address() const;
  core::Result<SocketAddress> local_address() const;

  core::Result<void> set_read_timeout(std::chrono::milliseconds timeout) const;
  core::Result<void> set_write_timeout(std::chrono::milliseconds timeout) const;
  core::Result<void> set_no_delay() const;
  // TCP_CORK: while corked, the system sends only full segments; uncorking sends what is left.
  core::Result<void> set_cork(bool on) const;
  // Ends the sending direction: the peer reads the end of the stream after what was sent.
  core::Result<void> shutdown_write() const;
  // Ends the receiving direction; on a listener it ends the listening and wakes its waiters.
  core::Result<void> shutdown_read() const;
  // O_NONBLOCK: calls that would wait fail with EAGAIN instead.
  core::Result<void> set_non_blocking() const;
  // TCP_DEFER_ACCEPT on a listener: a connection is ready to accept once its first bytes arrive,
  // or, without any, after about `wait`.
  core::Result<void> set_defer_accept(std::chrono::seconds wait) const;

  // Sends every byte (MSG_NOSIGNAL: a closed peer is an error, not a signal).
  core::Result<void> send_all(std::span<const std::uint8_t> bytes) const;
  core::Result<void> send_all(std::string_view text) const;
  // Sends both pieces, the first one whole before the second (one system call when it can).
  core::Result<void> send_all(std::string_view first, std::span<const std::uint8_t> second) const;
  // Sends `count` bytes of the open file `file` from `offset` with the kernel's file-to-socket
  // call: one call for all that is left, repeated until every byte is sent. The result is the
  // count sent, fewer than `count` only when the file ends first (it shrank meanwhile). On a
  // non-blocking socket a full send buffer is waited for, at most `wait` each time; on a
  // blocking one the socket's own send time-out bounds each wait.
  core::Result<std::uint64_t> send_file(int file, std::uint64_t offset, std::uint64_t count,
                                        std::chrono::milliseconds wait) const;
  // One receive, retried when interrupted; 0 at the end of the stream.
  core::Result<std::size_t> receive(std::span<std::uint8_t> out) const;

 private:
  int fd_ = -1;
};

// Holds a socket corked (Socket::set_cork) while it lives and uncorks it when it goes, so that
// what is left of a body never waits for a full segment, whichever way the body ends. A socket
// that refuses the cork is simply sent uncorked.
class Cork {
 public:
  explicit Cork(const Socket& socket);
  Cork(const Cork&) = delete;
  Cork& operator=(const Cork&) = delete;
  ~Cork();

  bool active() const { return active_; }
  // Uncorks now and says whether that failed; the cork then does nothing more.
  core::Result<void> release();

 private:
  const Socket& socket_;
  bool active_;
};

// A listening TCP socket bound to `address` with SO_REUSEADDR on (so a restarted mirror can
// bind while old connections linger in TIME_WAIT) and, for IPv6, IPV6_V6ONLY on.
core::Result<Socket> listen_tcp(const SocketAddress& address, int backlog);
// An accepted connection and the peer's address as the accept gave it.
struct AcceptedConnection {
  Socket socket;
  SocketAddress peer;
};

// Accepts one connection (close-on-exec, blocking), retrying when interrupted. Nothing when a
// non-blocking listener has no connection waiting.
core::Result<std::optional<AcceptedConnection>> accept_connection(const Socket& listener);

}  // namespace brenvik::mirror
