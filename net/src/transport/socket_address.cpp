/*
 * Turns "host:port" text into socket addresses. Numeric text is answered at once; anything else is
 * split, its port checked, and the host handed to the system resolver, which can block and may
 * give several addresses. A success carries at least one address.
 */
#include "brenvik/net/transport/socket_address.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <optional>
#include <string>

namespace brenvik::net::transport {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // 65536 is reported as out of range, and the end test refuses trailing text such as "80x".
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return port;
}

// Splits "host:port" or "[host]:port"; the host without brackets.
std::optional<std::pair<std::string, std::string_view>> split_host_port(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:80", `close` is 4, so the host is "::1" and the port "80". The port still points
    // into `text`.
    return std::pair{std::string(text.substr(1, close - 1)), text.substr(close + 2)};
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  return std::pair{std::string(host), text.substr(colon + 1)};
}

}  // namespace

core::Result<std::vector<SocketAddress>> resolve_socket_addresses(std::string_view text) {
  if (auto numeric = parse_socket_address(text)) return std::vector{*numeric};
  const auto parts = split_host_port(text);
  if (!parts || !parse_port(parts->second) || parts->first.empty())
    return core::fail("invalid socket address");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port(parts->second);
  std::vector<SocketAddress> addresses;
  // The list exists, and is freed, on success alone; a failed lookup falls through to the empty
  // check.
  if (getaddrinfo(parts->first.c_str(), port.c_str(), &hints, &found) == 0) {
    for (const addrinfo* a = found; a; a = a->ai_next)
      if (auto address = core::from_sockaddr(a->ai_addr, a->ai_addrlen)) addresses.push_back(*address);
    freeaddrinfo(found);
  }
  if (addresses.empty()) return core::fail("could not resolve to any addresses");
  return addresses;
}

}  // namespace brenvik::net::transport
