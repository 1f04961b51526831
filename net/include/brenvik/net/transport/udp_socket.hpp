#pragma once
// A non-blocking UDP socket. IPv6 sockets are IPv6 only (IPV6_V6ONLY is set explicitly).

#include <cstdint>
#include <optional>
#include <span>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/socket_address.hpp"

namespace brenvik::net::transport {

struct Datagram {
  std::size_t size = 0;
  SocketAddress from;
};

class UdpSocket {
 public:
  // Binds; the error is the system's reason.
  static core::Result<UdpSocket> bind(const SocketAddress& address);

  UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  ~UdpSocket();

  core::Result<SocketAddress> local_address() const;
  core::Result<void> set_nonblocking();
  // Sends one datagram; a full buffer or an unreachable peer drops it like the network would.
  core::Result<void> send_to(const SocketAddress& to, std::span<const std::uint8_t> bytes);
  // The next waiting datagram, or nothing when none waits. A datagram longer than `buffer` is
  // reported with a size above the buffer's, its bytes cut.
  core::Result<std::optional<Datagram>> receive(std::span<std::uint8_t> buffer);
  int fd() const { return fd_; }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace brenvik::net::transport
