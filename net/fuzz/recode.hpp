#pragma once
// What every protocol decoder must keep under any input: no crash, and a packet that decodes
// gives a value whose coding decodes again to a value of the same coding.
#include <cstdlib>

#include "brenvik/net/protocol/codec.hpp"

namespace brenvik::net::protocol::fuzz {

template <class T, class Decode, class Encode>
void check_recode(const std::uint8_t* data, std::size_t size, Decode decode_packet, Encode encode_value) {
  const auto value = decode_packet(std::span<const std::uint8_t>(data, size));
  if (!value) return;
  const Bytes bytes = encode_value(*value);
  const auto again = decode_packet(std::span<const std::uint8_t>(bytes));
  if (!again || encode_value(*again) != bytes) std::abort();
}

}  // namespace brenvik::net::protocol::fuzz
