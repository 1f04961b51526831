#include "brenvik/net/transport/socket_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "brenvik/core/socket_address.hpp"
#include "sockaddr.hpp"

namespace brenvik::net::transport {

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
  char text[INET6_ADDRSTRLEN] = {};
  if (family == Family::v4) {
    inet_ntop(AF_INET, ip.data(), text, sizeof text);
    return fmt::format("{}:{}", text, port);
  }
  inet_ntop(AF_INET6, ip.data(), text, sizeof text);
  return fmt::format("[{}]:{}", text, port);
}

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return port;
}

// Splits "host:port" or "[host]:port"; the host without brackets.
std::optional<std::pair<std::string, std::string_view>> split_host_port(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(text.substr(1, close - 1)), text.substr(close + 2)};
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  return std::pair{std::string(host), text.substr(colon + 1)};
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  const auto parts = split_host_port(text);
  if (!parts) return std::nullopt;
  const auto port = parse_port(parts->second);
  if (!port) return std::nullopt;
  SocketAddress address;
  address.port = *port;
  const bool bracketed = text.starts_with('[');
  if (!bracketed && inet_pton(AF_INET, parts->first.c_str(), address.ip.data()) == 1) return address;
  if (bracketed && inet_pton(AF_INET6, parts->first.c_str(), address.ip.data()) == 1) {
    address.family = SocketAddress::Family::v6;
    return address;
  }
  return std::nullopt;
}

core::Result<std::vector<SocketAddress>> resolve_socket_addresses(std::string_view text) {
  if (auto numeric = parse_socket_address(text)) return std::vector{*numeric};
  const auto parts = split_host_port(text);
  if (!parts || !parse_port(parts->second) || parts->first.empty())
    return core::fail("invalid socket address");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port(parts->second);
  std::vector<SocketAddress> addresses;
  if (getaddrinfo(parts->first.c_str(), port.c_str(), &hints, &found) == 0) {
    for (const addrinfo* a = found; a; a = a->ai_next)
      if (auto address = from_sockaddr(a->ai_addr, a->ai_addrlen)) addresses.push_back(*address);
    freeaddrinfo(found);
  }
  if (addresses.empty()) return core::fail("could not resolve to any addresses");
  return addresses;
}

core::Result<SocketAddress> from_core_address(const core::SocketAddress& address) {
  if (auto converted = from_sockaddr(address.raw(), address.length)) return *converted;
  return core::fail("unsupported address family {}", address.family());
}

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
  std::memset(&out, 0, sizeof out);
  if (address.family == SocketAddress::Family::v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(address.port);
    std::memcpy(&in->sin_addr, address.ip.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(address.port);
  std::memcpy(&in6->sin6_addr, address.ip.data(), 16);
  return sizeof(sockaddr_in6);
}

}  // namespace brenvik::net::transport

std::size_t std::hash<brenvik::net::transport::SocketAddress>::operator()(
    const brenvik::net::transport::SocketAddress& a) const noexcept {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over family, bytes and port
  auto mix = [&h](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  mix(static_cast<std::uint8_t>(a.family));
  for (const std::uint8_t b : a.ip) mix(b);
  mix(static_cast<std::uint8_t>(a.port));
  mix(static_cast<std::uint8_t>(a.port >> 8));
  return static_cast<std::size_t>(h);
}
