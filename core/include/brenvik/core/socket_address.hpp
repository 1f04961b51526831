#pragma once
// IPv4 and IPv6 socket addresses, as the sockets, the server's configuration and the connection
// layer's tokens hold them, and their numeric text form: "1.2.3.4:7777" or "[::1]:7777". Reading
// the text never resolves a host name, so it costs no look-up and cannot block.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::core {

// Two addresses are equal only when family, port and every byte match (an IPv4-mapped IPv6
// address is not its IPv4 address).
struct SocketAddress {
  enum class Family : std::uint8_t { v4, v6 };
  Family family = Family::v4;
  std::array<std::uint8_t, 16> ip{};  // network order; IPv4 in the first four bytes, the rest 0
  std::uint16_t port = 0;

  static SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
  static SocketAddress v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port);

  // "1.2.3.4:5" or "[::1]:5".
  std::string to_string() const;
  bool operator==(const SocketAddress&) const = default;
};

// A dotted IPv4 address and a port joined by ":", or an IPv6 address in square brackets, ":"
// and a port of 1 to 5 digits up to 65535. Anything else fails with
// "invalid socket address syntax".
Result<SocketAddress> parse_socket_address(std::string_view text);

// The system's socket address records: an address other than IPv4 or IPv6, or one shorter than
// its family's record, is none.
std::optional<SocketAddress> from_sockaddr(const sockaddr* raw, socklen_t length);
socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& out);

}  // namespace brenvik::core

template <>
struct std::hash<brenvik::core::SocketAddress> {
  std::size_t operator()(const brenvik::core::SocketAddress& a) const noexcept;
};
