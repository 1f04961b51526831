/*
 * Converts a car's control state between a struct with one byte per value and a packed byte array,
 * and combines two states into one. Bytes 0 to 11 hold the levels, 12 to 14 the two-bit values
 * with four flags in the upper half of byte 13, 15 the other flags, 16 and 17 the extras and 18
 * the count. Packing and unpacking spell this layout out separately, so a change to one needs the
 * same change in the other.
 */
#include "brenvik/game/vehicle/car/controls.hpp"

#include <algorithm>

namespace brenvik::game {
namespace {

// The pattern 3 is folded to 2, so an unpacked tristate is 0, 1 or 2.
std::uint8_t two_bits(std::uint8_t byte, int shift) {
  const auto v = static_cast<std::uint8_t>((byte >> shift) & 3);
  return v == 3 ? 2 : v;
}
std::uint8_t bit(std::uint8_t byte, int shift) { return static_cast<std::uint8_t>((byte >> shift) & 1); }

}  // namespace

CarControlState unpack_car_controls(const PackedCarControlState& packed) {
  const auto& b = packed.bytes;
  CarControlState s;
  std::copy_n(b.begin(), 12, s.levels.begin());
  for (int i = 0; i < 4; ++i) s.tristate[i] = two_bits(b[12], 2 * i);
  s.tristate[4] = two_bits(b[13], 0);
  s.tristate[5] = two_bits(b[13], 2);
  for (int i = 0; i < 4; ++i) s.flags[i] = bit(b[13], 4 + i);
  for (int i = 0; i < 4; ++i) s.tristate[6 + i] = two_bits(b[14], 2 * i);
  for (int i = 0; i < 5; ++i) s.flags[4 + i] = bit(b[15], i);
  s.extra = {b[16], b[17]};
  s.count = std::min<std::uint8_t>(b[18], 8);
  return s;
}

PackedCarControlState pack_car_controls(const CarControlState& s) {
  PackedCarControlState packed;
  auto& b = packed.bytes;
  std::copy(s.levels.begin(), s.levels.end(), b.begin());
  // Nothing is masked here: a tristate above 3 or a flag above 1 would spill into its neighbour's
  // bits.
  for (int i = 0; i < 4; ++i) b[12] |= static_cast<std::uint8_t>(s.tristate[i] << (2 * i));
  b[13] = static_cast<std::uint8_t>(s.tristate[4] | s.tristate[5] << 2);
  for (int i = 0; i < 4; ++i) b[13] |= static_cast<std::uint8_t>(s.flags[i] << (4 + i));
  for (int i = 0; i < 4; ++i) b[14] |= static_cast<std::uint8_t>(s.tristate[6 + i] << (2 * i));
  for (int i = 0; i < 5; ++i) b[15] |= static_cast<std::uint8_t>(s.flags[4 + i] << i);
  b[16] = s.extra[0];
  b[17] = s.extra[1];
  b[18] = s.count;
  return packed;
}

// Each slot takes the larger value or the or of both, so the order of the arguments does not
// matter.
CarControlState merge_car_controls(const CarControlState& first, const CarControlState& second) {
  CarControlState m;
  for (std::size_t i = 0; i < m.flags.size(); ++i) m.flags[i] = first.flags[i] | second.flags[i];
  for (std::size_t i = 0; i < m.tristate.size(); ++i) m.tristate[i] = std::max(first.tristate[i], second.tristate[i]);
  for (std::size_t i = 0; i < m.levels.size(); ++i) m.levels[i] = std::max(first.levels[i], second.levels[i]);
  // A strong levels[11] cancels levels[10].
  if (m.levels[11] >= 102) m.levels[10] = 0;
  for (std::size_t i = 0; i < m.extra.size(); ++i) m.extra[i] = std::max(first.extra[i], second.extra[i]);
  m.count = std::max(first.count, second.count);
  return m;
}

}  // namespace brenvik::game
