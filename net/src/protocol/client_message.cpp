/*
 * Converts client messages to and from packet bytes through the shared codec, and checks the
 * rotations of the poses they carry.
 */
#include "brenvik/net/protocol/client_message.hpp"

#include "brenvik/net/protocol/codec.hpp"

namespace brenvik::net::protocol {

Bytes encode_client_message(const ClientMessage& message) { return encode(message); }

core::Result<ClientMessage> decode_client_message(std::span<const std::uint8_t> packet) {
  return decode<ClientMessage>(packet);
}

// Neither function above calls this, so a decoded message may still hold an invalid rotation. A
// RequestCar without a pose passes.
bool poses_valid(const ClientMessage& message) {
  if (const auto* m = std::get_if<client_msg::RequestCar>(&message)) return !m->pose || has_valid_rotation(*m->pose);
  if (const auto* m = std::get_if<client_msg::ParkCar>(&message)) return has_valid_rotation(m->pose);
  return true;
}

BRENVIK_WIRE_INSTANTIATE(ClientMessage);

}  // namespace brenvik::net::protocol
