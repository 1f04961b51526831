#include "brenvik/net/transport/udp_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sockaddr.hpp"

namespace brenvik::net::transport {

namespace {
constexpr int kSocketBuffer = 4 * 1024 * 1024;
}

core::Result<UdpSocket> UdpSocket::bind(const SocketAddress& address) {
  const int family = address.family == SocketAddress::Family::v4 ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(core::os_error(errno));
  UdpSocket socket(fd);
  if (family == AF_INET6) {
    const int on = 1;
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
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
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
  const auto address = from_sockaddr(reinterpret_cast<const sockaddr*>(&raw), length);
  if (!address) return core::fail("the socket's local address is of an unknown family");
  return *address;
}

core::Result<void> UdpSocket::set_nonblocking() {
  const int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(core::os_error(errno));
  return {};
}

core::Result<void> UdpSocket::send_to(const SocketAddress& to, std::span<const std::uint8_t> bytes) {
  sockaddr_storage raw;
  const socklen_t length = to_sockaddr(to, raw);
  if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&raw), length) >= 0) return {};
  const int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNREFUSED || error == ENOBUFS || error == EHOSTUNREACH ||
      error == ENETUNREACH)
    return {};
  return std::unexpected(core::os_error(error));
}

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
    const auto from = from_sockaddr(reinterpret_cast<const sockaddr*>(&raw), length);
    if (!from) continue;
    return Datagram{static_cast<std::size_t>(size), *from};
  }
}

}  // namespace brenvik::net::transport
