#include "brenvik/net/server/server/server.hpp"

#include "brenvik/net/modsync/offering/offering.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace brenvik::net::server {

TransportSlot::TransportSlot(transport::ConnectionManager manager) : connections(std::move(manager)) {}
TransportSlot::TransportSlot(TransportSlot&&) noexcept = default;
TransportSlot& TransportSlot::operator=(TransportSlot&&) noexcept = default;
TransportSlot::~TransportSlot() = default;

Server::Server() = default;
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

}  // namespace brenvik::net::server
