#pragma once
// A non-blocking UDP socket. IPv6 sockets are IPv6 only (IPV6_V6ONLY is set explicitly).

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/transport/socket_address.hpp"

namespace brenvik::net::transport {

struct Datagram {
  std::size_t size = 0;
  SocketAddress from;
};

// A datagram to send: its bytes must stay valid until the send call returns.
struct OutgoingDatagram {
  SocketAddress to;
  std::span<const std::uint8_t> bytes;
};

// Datagrams one batched call moves at most.
inline constexpr std::size_t kDatagramBatch = 64;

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
  // Batched forms, one system call for up to kDatagramBatch datagrams. send_many drops what a
  // full buffer or an unreachable peer refuses, as send_to does, and goes on with the rest; the
  // first other error is returned after the rest went. receive_many fills `out` (at most
  // kDatagramBatch entries), datagram i in `buffers` from i × `stride`, with the sizes as
  // `receive` reports them; it returns how many arrived (0 when none waits).
  core::Result<void> send_many(std::span<const OutgoingDatagram> datagrams);
  core::Result<std::size_t> receive_many(std::span<std::uint8_t> buffers, std::size_t stride, std::span<Datagram> out);
  int fd() const { return fd_; }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Datagrams waiting to leave in one batched call: each is copied in (at most `slot` bytes); a
// full batch (`capacity` datagrams, at most kDatagramBatch) is sent before the next is added. A
// send error is kept for `take_error`.
class OutgoingBatch {
 public:
  OutgoingBatch(std::size_t slot, std::size_t capacity)
      : slot_(slot), capacity_(std::min(capacity, kDatagramBatch)), buffers_(slot * capacity_) {}
  void add(UdpSocket& socket, const SocketAddress& to, std::span<const std::uint8_t> bytes);
  void send(UdpSocket& socket);
  std::optional<core::Error> take_error() { return std::exchange(error_, std::nullopt); }

 private:
  std::size_t slot_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffers_;
  std::vector<OutgoingDatagram> waiting_;
  std::optional<core::Error> error_;
};

// Buffers for one batched receive of up to `capacity` datagrams (at most kDatagramBatch):
// datagram i and its bytes (cut to `slot`).
class IncomingBatch {
 public:
  IncomingBatch(std::size_t slot, std::size_t capacity)
      : slot_(slot), capacity_(std::min(capacity, kDatagramBatch)), buffers_(slot * capacity_) {}
  std::size_t capacity() const { return capacity_; }
  // The number of datagrams read (0 when none waits).
  core::Result<std::size_t> receive(UdpSocket& socket) {
    return socket.receive_many(buffers_, slot_, std::span(datagrams_).first(capacity_));
  }
  const Datagram& datagram(std::size_t i) const { return datagrams_[i]; }
  std::span<const std::uint8_t> bytes(std::size_t i) const {
    return std::span(buffers_).subspan(i * slot_, std::min(datagrams_[i].size, slot_));
  }

 private:
  std::size_t slot_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffers_;
  std::array<Datagram, kDatagramBatch> datagrams_{};
};

}  // namespace brenvik::net::transport
