/*
 * Converts a ClientState to packet bytes and back through the shared codec; decoding returns a
 * Result, so a caller must handle a packet that fails to decode.
 */
#include "brenvik/net/protocol/client_state.hpp"

#include "brenvik/net/protocol/codec.hpp"

namespace brenvik::net::protocol {

Bytes encode_client_state(const ClientState& state) { return encode(state); }

core::Result<ClientState> decode_client_state(std::span<const std::uint8_t> packet) {
  return decode<ClientState>(packet);
}

BRENVIK_WIRE_INSTANTIATE(ClientState);
BRENVIK_WIRE_INSTANTIATE(PlayerStatus);
BRENVIK_WIRE_INSTANTIATE(StatusExtra);
BRENVIK_WIRE_INSTANTIATE(Camera);

}  // namespace brenvik::net::protocol
