/*
 * Defines the special members of Server and TransportSlot and two helpers that tell which kind of
 * link a slot holds.
 */
#include "brenvik/net/server/server/server.hpp"

#include "brenvik/net/modsync/offering/offering.hpp"
#include "brenvik/net/server/server/bot_links.hpp"
#include "brenvik/net/transport/udp_link.hpp"

namespace brenvik::net::server {

TransportSlot::TransportSlot(transport::ConnectionManager manager) : connections(std::move(manager)) {}
// Defaulted here, where the link headers are included, because destroying a unique_ptr needs the
// complete type.
TransportSlot::TransportSlot(TransportSlot&&) noexcept = default;
TransportSlot& TransportSlot::operator=(TransportSlot&&) noexcept = default;
TransportSlot::~TransportSlot() = default;

// Null when the slot holds another kind of link; the pointer stays owned by the slot.
transport::UdpLink* udp_link(const TransportSlot& slot) {
  const auto* udp = std::get_if<std::unique_ptr<transport::UdpLink>>(&slot.link);
  return udp ? udp->get() : nullptr;
}

InProcessTransport* in_process_link(const TransportSlot& slot) {
  const auto* bots = std::get_if<std::unique_ptr<InProcessTransport>>(&slot.link);
  return bots ? bots->get() : nullptr;
}

Server::Server() = default;
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

}  // namespace brenvik::net::server
