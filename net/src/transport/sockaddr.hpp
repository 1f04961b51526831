#pragma once
// Conversions between SocketAddress and the system's socket address records.

#include <sys/socket.h>

#include <optional>

#include "brenvik/net/transport/socket_address.hpp"

namespace brenvik::net::transport {

std::optional<SocketAddress> from_sockaddr(const sockaddr* raw, socklen_t length);
socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& out);

}  // namespace brenvik::net::transport
