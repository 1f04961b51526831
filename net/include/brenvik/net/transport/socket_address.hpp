#pragma once
// An IPv4 or IPv6 socket address, as the sockets and the connection layer's tokens hold it.
// Two addresses are equal only when family, port and every byte match (an IPv4-mapped IPv6
// address is not its IPv4 address).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::core {
struct SocketAddress;
}  // namespace brenvik::core

namespace brenvik::net::transport {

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

// The same address as core's socket address record; fails for a family other than IPv4 and IPv6
// ("unsupported address family {}").
core::Result<SocketAddress> from_core_address(const core::SocketAddress& address);

// A numeric address: "1.2.3.4:5" or "[v6]:5".
std::optional<SocketAddress> parse_socket_address(std::string_view text);
// Every address that "host:port" stands for, in the resolver's order; a text that stands for
// none fails with "could not resolve to any addresses".
core::Result<std::vector<SocketAddress>> resolve_socket_addresses(std::string_view text);

}  // namespace brenvik::net::transport

template <>
struct std::hash<brenvik::net::transport::SocketAddress> {
  std::size_t operator()(const brenvik::net::transport::SocketAddress& a) const noexcept;
};
