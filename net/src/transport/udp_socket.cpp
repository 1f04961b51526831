/*
 * Owns a UDP file descriptor and moves datagrams through it, singly or in batches with sendmmsg
 * and recvmmsg. Losses that a network could cause count as success, since UDP promises no
 * delivery; other system errors come back as results. OutgoingBatch copies datagrams into its own
 * slots and hands them to send_many() when full or when told to, keeping the first error until it
 * is taken.
 */
#include "brenvik/net/transport/udp_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "brenvik/core/socket_address.hpp"

namespace brenvik::net::transport {

namespace {
constexpr int kSocketBuffer = 4 * 1024 * 1024;

// Send errors that lose the datagram as the network would: a full buffer, an ICMP answer.
bool dropped_like_the_network(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ECONNREFUSED || error == ENOBUFS || error == EHOSTUNREACH ||
         error == ENETUNREACH;
}
}  // namespace

core::Result<UdpSocket> UdpSocket::bind(const SocketAddress& address) {
  const int family = address.family == SocketAddress::Family::v4 ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(core::os_error(errno));
  // From here on the object owns the descriptor, so each early return below closes it.
  UdpSocket socket(fd);
  if (family == AF_INET6) {
    const int on = 1;
    // Without this an IPv6 socket may also claim the port for IPv4, depending on the system's
    // setting, and clash with an IPv4 socket on it.
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) return std::unexpected(core::os_error(errno));
  }
  // Larger buffers ride out bursts; the system may grant less, which is fine.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  sockaddr_storage raw;
  const socklen_t length = to_sockaddr(address, raw);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&raw), length) != 0) return std::unexpected(core::os_error(errno));
  return socket;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // A self-move must change nothing; without the test the socket would close its own descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The value -1 marks a socket without a descriptor, so the moved-from object's destructor does
    // not close this one.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<SocketAddress> UdpSocket::local_address() const {
  sockaddr_storage raw{};
  socklen_t length = sizeof raw;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&raw), &length) != 0) return std::unexpected(core::os_error(errno));
  const auto address = core::from_sockaddr(reinterpret_cast<const sockaddr*>(&raw), length);
  if (!address) return core::fail("the socket's local address is of an unknown family");
  return *address;
}

core::Result<void> UdpSocket::set_nonblocking() {
  // F_SETFL replaces the whole set of flags, so the present ones are read first and kept.
  const int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(core::os_error(errno));
  return {};
}

core::Result<void> UdpSocket::send_to(const SocketAddress& to, std::span<const std::uint8_t> bytes) {
  sockaddr_storage raw;
  const socklen_t length = to_sockaddr(to, raw);
  if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&raw), length) >= 0) return {};
  // Copied at once, because a later library call may overwrite errno.
  const int error = errno;
  if (dropped_like_the_network(error)) return {};
  return std::unexpected(core::os_error(error));
}

// Sends in groups of at most kDatagramBatch. A refused datagram does not stop the others, so an
// error result does not mean that nothing was sent. With 10 datagrams, a first call may send 3,
// the next may refuse number 3, counting from 0, and the loop goes on from number 4.
core::Result<void> UdpSocket::send_many(std::span<const OutgoingDatagram> datagrams) {
  std::array<sockaddr_storage, kDatagramBatch> raw;
  std::array<iovec, kDatagramBatch> vectors;
  std::array<mmsghdr, kDatagramBatch> messages;
  std::optional<core::Error> failure;
  while (!datagrams.empty()) {
    const std::size_t count = std::min(datagrams.size(), kDatagramBatch);
    for (std::size_t i = 0; i < count; ++i) {
      // An iovec has no const form; sending only reads the bytes, so the cast changes nothing in
      // them.
      vectors[i] = {const_cast<std::uint8_t*>(datagrams[i].bytes.data()), datagrams[i].bytes.size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &raw[i];
      messages[i].msg_hdr.msg_namelen = to_sockaddr(datagrams[i].to, raw[i]);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t done = 0;
    while (done < count) {
      // A positive result may be less than asked. An error is reported only when the first
      // datagram of the call fails, so errno belongs to the one at `done`.
      const int sent = ::sendmmsg(fd_, messages.data() + done, static_cast<unsigned>(count - done), 0);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
        continue;
      }
      const int error = errno;
      // The signal came before anything was sent, so the same datagram is tried again and not
      // skipped.
      if (error == EINTR) continue;
      // The datagram at `done` was refused: it is lost, the rest go on.
      if (!dropped_like_the_network(error) && !failure) failure = core::os_error(error);
      ++done;
    }
    datagrams = datagrams.subspan(count);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

core::Result<std::size_t> UdpSocket::receive_many(std::span<std::uint8_t> buffers, std::size_t stride,
                                                 std::span<Datagram> out) {
  // `stride` is the size of one buffer and must not be zero. The smallest of the three bounds
  // wins: 10,000 bytes with a stride of 2,000 allow 5 datagrams, however long `out` is.
  const std::size_t capacity = std::min({out.size(), kDatagramBatch, buffers.size() / stride});
  std::array<sockaddr_storage, kDatagramBatch> raw;
  std::array<iovec, kDatagramBatch> vectors;
  std::array<mmsghdr, kDatagramBatch> messages;
  for (std::size_t i = 0; i < capacity; ++i) {
    vectors[i] = {buffers.data() + i * stride, stride};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &raw[i];
    messages[i].msg_hdr.msg_namelen = sizeof raw[i];
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  while (true) {
    // The kernel overwrites each address length with the one it stored, so the lengths are set
    // again before every retry.
    for (std::size_t i = 0; i < capacity; ++i) messages[i].msg_hdr.msg_namelen = sizeof raw[i];
    // MSG_TRUNC: a datagram longer than its buffer reports its real length.
    const int received = ::recvmmsg(fd_, messages.data(), static_cast<unsigned>(capacity), MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (received < 0) {
      const int error = errno;
      // An empty socket is a normal end and gives a count of 0, not an error.
      if (error == EAGAIN || error == EWOULDBLOCK) return 0;
      if (error == EINTR || error == ECONNREFUSED) continue;  // an earlier send's ICMP answer
      return std::unexpected(core::os_error(error));
    }
    std::size_t kept = 0;
    for (int i = 0; i < received; ++i) {
      const auto from = core::from_sockaddr(reinterpret_cast<const sockaddr*>(&raw[i]), messages[i].msg_hdr.msg_namelen);
      if (!from) continue;
      // Datagrams are packed down over any of an unknown family, buffers with them.
      if (kept != static_cast<std::size_t>(i))
        std::copy_n(buffers.data() + i * stride, std::min<std::size_t>(messages[i].msg_len, stride), buffers.data() + kept * stride);
      out[kept++] = Datagram{messages[i].msg_len, *from};
    }
    // If every datagram was dropped for its family, the socket is read again, since a 0 would tell
    // the caller that it is empty. A received count of 0, as with no capacity, must return or the
    // loop would not end.
    if (kept > 0 || received == 0) return kept;
  }
}

// Unlike receive_many() this passes no MSG_DONTWAIT, so it returns nullopt on an empty socket only
// after set_nonblocking(); otherwise it waits. The size is the real length and may exceed the
// buffer.
core::Result<std::optional<Datagram>> UdpSocket::receive(std::span<std::uint8_t> buffer) {
  while (true) {
    sockaddr_storage raw{};
    socklen_t length = sizeof raw;
    const ssize_t size = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&raw), &length);
    if (size < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return std::nullopt;
      if (error == EINTR || error == ECONNREFUSED) continue;  // an earlier send's ICMP answer
      return std::unexpected(core::os_error(error));
    }
    const auto from = core::from_sockaddr(reinterpret_cast<const sockaddr*>(&raw), length);
    if (!from) continue;
    return Datagram{static_cast<std::size_t>(size), *from};
  }
}

void OutgoingBatch::add(UdpSocket& socket, const SocketAddress& to, std::span<const std::uint8_t> bytes) {
  // All slots are in use, and those waiting point into them, so they must leave before slot 0 is
  // written again.
  if (waiting_.size() == capacity_) send(socket);
  std::uint8_t* slot = buffers_.data() + waiting_.size() * slot_;
  const std::size_t size = std::min(bytes.size(), slot_);
  std::copy_n(bytes.data(), size, slot);
  waiting_.push_back({to, std::span<const std::uint8_t>(slot, size)});
}

void OutgoingBatch::send(UdpSocket& socket) {
  if (waiting_.empty()) return;
  auto sent = socket.send_many(waiting_);
  // Cleared on failure too: send_many() has already tried each datagram, and another attempt would
  // send some twice.
  waiting_.clear();
  if (!sent && !error_) error_ = std::move(sent).error();
}

}  // namespace brenvik::net::transport
