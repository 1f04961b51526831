#pragma once
// The controls of a car as the client reports them: a 19-byte packed record on the wire and the
// expanded form the server works in. The server keeps the latest pending state per car and
// merges a new report into it so that nothing pressed between two ticks is lost; it gives the
// fields no meaning of its own beyond the merge rules.

#include <array>
#include <cstdint>

namespace brenvik::game {

// Every byte of `flags` is 0 or 1, of `tristate` 0, 1 or 2, and `count` is at most 8.
struct CarControlState {
  std::array<std::uint8_t, 9> flags{};
  std::array<std::uint8_t, 10> tristate{};
  std::array<std::uint8_t, 12> levels{};
  std::array<std::uint8_t, 2> extra{};
  std::uint8_t count = 0;
  bool operator==(const CarControlState&) const = default;
};

// Bytes 0-11 levels, 12-15 the two-bit fields and flag bits, 16-17 extra, 18 count.
struct PackedCarControlState {
  std::array<std::uint8_t, 19> bytes{};
  bool operator==(const PackedCarControlState&) const = default;
};

// A two-bit value of 3 reads as 2, the spare bits of byte 15 are ignored and the count is
// limited to 8, so the result always keeps the invariants above.
CarControlState unpack_car_controls(const PackedCarControlState& packed);
PackedCarControlState pack_car_controls(const CarControlState& state);
// Field by field the stronger input; levels[10] is dropped when the merged levels[11] is 102
// or more. Symmetric in its arguments.
CarControlState merge_car_controls(const CarControlState& first, const CarControlState& second);

}  // namespace brenvik::game
