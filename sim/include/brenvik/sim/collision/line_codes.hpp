#pragma once
// The codes of line segment points (f32 in the tile): an odd whole code cuts the segment that
// starts at the point; the end point's code, bit 0 cleared, is the barrier code, and codes
// 0x26xx mark lines that are kept as coded lines instead of barrier walls.

#include <cmath>
#include <cstdint>
#include <optional>

namespace brenvik::sim {

// A finite whole number below 2^24; negative values count as 0 when `negative_as_zero`, else
// they are no code.
inline std::optional<std::uint32_t> whole_line_code(float code, bool negative_as_zero) {
  if (!std::isfinite(code) || code != std::floor(code) || !(code < 16777216.0f)) return std::nullopt;
  if (code < 0) return negative_as_zero ? std::optional<std::uint32_t>(0u) : std::nullopt;
  return static_cast<std::uint32_t>(code);
}

inline bool line_cut_at(float start_code) {
  const auto code = whole_line_code(start_code, true);
  return code && (*code & 1u);
}

inline std::uint32_t barrier_code(float end_code) {
  const auto code = whole_line_code(end_code, false);
  return code ? (*code & ~1u) : 0u;
}

inline bool is_coded_line(std::uint32_t code) { return (code & 0xFF00u) == 0x2600u; }

}  // namespace brenvik::sim
