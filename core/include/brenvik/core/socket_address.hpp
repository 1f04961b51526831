#pragma once
// Numeric socket addresses in their text form: "1.2.3.4:7777" or "[::1]:7777". Host names are
// never resolved, so reading an address costs no look-up and cannot block.

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::core {

// An IPv4 or IPv6 address with its port.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
  std::uint16_t port() const;
  // The same family, address and port (the first `length` bytes).
  bool operator==(const SocketAddress& other) const;
};

// A dotted IPv4 address and a port joined by ":", or an IPv6 address in square brackets, ":"
// and a port of 1 to 5 digits up to 65535. Anything else fails with
// "invalid socket address syntax".
Result<SocketAddress> parse_socket_address(std::string_view text);
// "1.2.3.4:80" or "[::1]:80".
std::string format_socket_address(const SocketAddress& address);

}  // namespace brenvik::core
