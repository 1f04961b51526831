/*
 * Converts IPv4 and IPv6 addresses with a port between text, the system's sockaddr structures and
 * SocketAddress, and hashes them. ip holds the address bytes in network order, with IPv4 using
 * only the first four, while port is in host order; the conversions rely on that. The paths that
 * build an IPv4 address leave family at its default, which therefore has to be v4.
 */
#include "brenvik/core/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <fmt/format.h>

namespace brenvik::core {
namespace {

// A port: 1 to 5 decimal digits with a value up to 65535.
bool parse_port(std::string_view text, std::uint16_t& port) {
  // Five digits at most keep value at 99999 or below, so it cannot wrap before the range check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

SocketAddress SocketAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  SocketAddress address;
  address.ip[0] = a;
  address.ip[1] = b;
  address.ip[2] = c;
  address.ip[3] = d;
  address.port = port;
  return address;
}

SocketAddress SocketAddress::v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port) {
  return SocketAddress{Family::v6, ip, port};
}

std::string SocketAddress::to_string() const {
  // Large enough for either family, including the terminating zero.
  char text[INET6_ADDRSTRLEN] = {};
  if (family == Family::v4) {
    ::inet_ntop(AF_INET, ip.data(), text, sizeof text);
    return fmt::format("{}:{}", text, port);
  }
  ::inet_ntop(AF_INET6, ip.data(), text, sizeof text);
  // The brackets keep the colons of the address apart from the one before the port.
  return fmt::format("[{}]:{}", text, port);
}

Result<SocketAddress> parse_socket_address(std::string_view text) {
  const auto invalid = [] { return fail("invalid socket address syntax"); };
  SocketAddress address;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // In `[::1]:80` the bracket closes at index 4, the colon has to be at 5 and the port starts at
    // 6. The size test comes first so that text[close + 1] is in range.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return invalid();
    // inet_pton needs a zero-terminated string, which a string_view does not promise.
    const std::string host(text.substr(1, close - 1));
    if (!parse_port(text.substr(close + 2), address.port)) return invalid();
    if (::inet_pton(AF_INET6, host.c_str(), address.ip.data()) != 1) return invalid();
    address.family = SocketAddress::Family::v6;
    return address;
  }
  // Splits at the last colon, so an unbracketed `::1:80` gives the host `::1`, which inet_pton
  // refuses as IPv4.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return invalid();
  const std::string host(text.substr(0, colon));
  if (!parse_port(text.substr(colon + 1), address.port)) return invalid();
  // inet_pton takes exactly four dotted decimal parts, no leading zeros and no host names.
  if (::inet_pton(AF_INET, host.c_str(), address.ip.data()) != 1) return invalid();
  return address;
}

// The length is compared with the structure for the family before the address and port are read.
// Other families and short lengths give nullopt; an IPv6 scope id or flow label is not kept.
std::optional<SocketAddress> from_sockaddr(const sockaddr* raw, socklen_t length) {
  SocketAddress address;
  if (raw->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(raw);
    std::memcpy(address.ip.data(), &in->sin_addr, 4);
    address.port = ntohs(in->sin_port);
    return address;
  }
  if (raw->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(raw);
    address.family = SocketAddress::Family::v6;
    std::memcpy(address.ip.data(), &in6->sin6_addr, 16);
    address.port = ntohs(in6->sin6_port);
    return address;
  }
  return std::nullopt;
}

socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& out) {
  // Clears the fields not set below, such as the IPv6 scope id.
  std::memset(&out, 0, sizeof out);
  if (address.family == SocketAddress::Family::v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(address.port);
    std::memcpy(&in->sin_addr, address.ip.data(), 4);
    // The size that goes with the family, to be passed as the length in socket calls.
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(address.port);
  std::memcpy(&in6->sin6_addr, address.ip.data(), 16);
  return sizeof(sockaddr_in6);
}

}  // namespace brenvik::core

std::size_t std::hash<brenvik::core::SocketAddress>::operator()(const brenvik::core::SocketAddress& a) const noexcept {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over family, bytes and port
  auto mix = [&h](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  mix(static_cast<std::uint8_t>(a.family));
  // All 16 bytes go in for IPv4 too, so equal addresses can be relied on to hash alike only if
  // their unused bytes agree.
  for (const std::uint8_t b : a.ip) mix(b);
  // The port is taken apart by shifting, so the result does not depend on the machine's byte
  // order.
  mix(static_cast<std::uint8_t>(a.port));
  mix(static_cast<std::uint8_t>(a.port >> 8));
  return static_cast<std::size_t>(h);
}
