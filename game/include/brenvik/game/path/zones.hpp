#pragma once
// Progress zones: the built-in circles over the city, gated by the game's progress and a
// selector, that tell what kind of zone a point lies in.

#include <array>
#include <cstdint>
#include <optional>

namespace brenvik::game {

struct ProgressZone {
  float x = 0, z = 0, radius = 0;  // metres
  std::uint16_t flags = 0;  // 0x001 mode 0, 0x010 mode 3; the gates below
  std::uint16_t progress = 0;
};
// Gates: 0x040 from the row's progress on, 0x080 up to it, 0x100 only with the selector, 0x200
// only without, 0x400 only at exactly the row's progress.
extern const std::array<ProgressZone, 34> progress_zones;

// The mode of the first open zone holding the point strictly inside: 0, 3, or 2 (also when no
// zone holds it). No progress counts as 103.
std::uint8_t zone_mode_at(float x, float z, std::optional<std::uint32_t> progress, bool selector);

}  // namespace brenvik::game
