/*
 * Passes server messages through the generic codec and renders a sky as readable text, with unset
 * fields shown as None.
 */
#include "brenvik/net/protocol/server_message.hpp"

#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/net/protocol/codec.hpp"

namespace brenvik::net::protocol {
namespace {

// Floating-point values go through core::format_float. Other values are cast to unsigned, since
// fmt would print a char as a character and not as a number. A set value of 7 gives "Some(7)".
template <class T>
std::string optional_text(const std::optional<T>& v) {
  if (!v) return "None";
  if constexpr (std::is_floating_point_v<T>)
    return fmt::format("Some({})", core::format_float(*v));
  else
    return fmt::format("Some({})", static_cast<unsigned>(*v));
}

}  // namespace

std::string sky_text(const Sky& sky) {
  // Doubled braces are fmt's escape and come out as single ones.
  return fmt::format("Sky {{ palette: {}, night: {}, rain: {}, snow: {}, snow_depth: {} }}",
                     optional_text(sky.palette), optional_text(sky.night), optional_text(sky.rain),
                     optional_text(sky.snow), optional_text(sky.snow_depth));
}

void encode_server_message_into(const ServerMessage& message, Bytes& out) { encode_into(message, out); }

Bytes encode_server_message(const ServerMessage& message) { return encode(message); }

// A packet that does not decode comes back as an error in the result, which the caller must check
// before use.
core::Result<ServerMessage> decode_server_message(std::span<const std::uint8_t> packet) {
  return decode<ServerMessage>(packet);
}

BRENVIK_WIRE_INSTANTIATE(ServerMessage);
BRENVIK_WIRE_INSTANTIATE(Sky);
BRENVIK_WIRE_INSTANTIATE(PlayerMapMode);
BRENVIK_WIRE_INSTANTIATE(PlayerMapEntry);
BRENVIK_WIRE_INSTANTIATE(CarRecord);
BRENVIK_WIRE_INSTANTIATE(WeaponGift);

}  // namespace brenvik::net::protocol
