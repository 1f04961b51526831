#pragma once
// The transport's socket addresses are core's; this adds the look-up of a host name.

#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/socket_address.hpp"

namespace brenvik::net::transport {

using core::parse_socket_address;
using core::SocketAddress;

// Every address that "host:port" stands for, in the resolver's order; a text that stands for
// none fails with "could not resolve to any addresses".
core::Result<std::vector<SocketAddress>> resolve_socket_addresses(std::string_view text);

}  // namespace brenvik::net::transport
