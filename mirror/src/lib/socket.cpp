#include "brenvik/mirror/lib/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenvik::mirror {
namespace {

using core::Error;
using core::Result;

std::unexpected<Error> last_os_error() { return std::unexpected(core::os_error(errno)); }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A port: 1 to 5 decimal digits with a value up to 65535.
bool parse_port(std::string_view text, std::uint16_t& port) {
  if (!all_digits(text) || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

Result<void> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // zero would mean "never time out"
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return last_os_error();
  return {};
}

Result<SocketAddress> address_of(int fd, int (*query)(int, sockaddr*, socklen_t*)) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (query(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0)
    return last_os_error();
  if (address.family() != AF_INET && address.family() != AF_INET6)
    return core::fail("not an internet socket address");
  return address;
}

}  // namespace

std::uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
}

Result<SocketAddress> parse_socket_address(std::string_view text) {
  const auto invalid = [] { return core::fail("invalid socket address syntax"); };
  SocketAddress address;
  std::uint16_t port = 0;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return invalid();
    const std::string host(text.substr(1, close - 1));
    if (!parse_port(text.substr(close + 2), port)) return invalid();
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) != 1) return invalid();
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    address.length = sizeof v6;
    return address;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return invalid();
  const std::string host(text.substr(0, colon));
  if (!parse_port(text.substr(colon + 1), port)) return invalid();
  // inet_pton takes exactly four dotted decimal parts, no leading zeros and no host names.
  auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return invalid();
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  address.length = sizeof v4;
  return address;
}

std::string format_socket_address(const SocketAddress& address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address.family() == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.storage);
    ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, address.port());
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
  ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
  return fmt::format("[{}]:{}", host, address.port());
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<SocketAddress> Socket::peer_address() const { return address_of(fd_, ::getpeername); }
Result<SocketAddress> Socket::local_address() const { return address_of(fd_, ::getsockname); }

Result<void> Socket::set_read_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

Result<void> Socket::set_write_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

Result<void> Socket::set_no_delay() const {
  const int on = 1;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return last_os_error();
  return {};
}

Result<void> Socket::set_cork(bool on) const {
  const int value = on ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &value, sizeof value) != 0) return last_os_error();
  return {};
}

Result<void> Socket::shutdown_write() const {
  if (::shutdown(fd_, SHUT_WR) != 0) return last_os_error();
  return {};
}

Result<void> Socket::send_all(std::span<const std::uint8_t> bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> Socket::send_all(std::string_view text) const {
  return send_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void> Socket::send_all(std::string_view first, std::span<const std::uint8_t> second) const {
  while (!first.empty()) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<std::uint8_t*>(second.data()), second.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    auto sent = static_cast<std::size_t>(n);
    if (sent >= first.size()) {
      second = second.subspan(sent - first.size());
      first = {};
    } else {
      first.remove_prefix(sent);
    }
  }
  return send_all(second);
}

Result<std::size_t> Socket::receive(std::span<std::uint8_t> out) const {
  for (;;) {
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_os_error();
  }
}

Result<Socket> listen_tcp(const SocketAddress& address, int backlog) {
  Socket socket(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return last_os_error();
  const int on = 1;
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return last_os_error();
  if (address.family() == AF_INET6 &&
      ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
    return last_os_error();
  if (::bind(socket.fd(), address.raw(), address.length) != 0) return last_os_error();
  if (::listen(socket.fd(), backlog) != 0) return last_os_error();
  return socket;
}

Result<Socket> accept_connection(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno != EINTR) return last_os_error();
  }
}

}  // namespace brenvik::mirror
