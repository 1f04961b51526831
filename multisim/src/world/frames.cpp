/*
 * Keeps bubble frame origins on multiples of `frame_grid` and moves positions between frames and
 * world metres. Origins come from snapping a centre or from adding a shift to an origin, and both
 * routes end in the same clamp on the grid quotient. Heights pass through unchanged; only x and z
 * are shifted.
 */
#include "brenvik/multisim/frames.hpp"

#include <cmath>

#include "brenvik/multisim/bubbles/grouping.hpp"

namespace brenvik::multisim {
namespace {

std::int32_t grid_of_quotient(std::int64_t quotient) {
  if (quotient < frame_quotient_min) quotient = frame_quotient_min;
  if (quotient > frame_quotient_max) quotient = frame_quotient_max;
  return static_cast<std::int32_t>(quotient * frame_grid);
}

std::int32_t saturating_sum(std::int32_t a, std::int32_t b) {
  // Both are multiples of the grid, so the sum's quotient is exact.
  return grid_of_quotient((std::int64_t(a) + std::int64_t(b)) / frame_grid);
}

// A NaN centre fails the comparison and snaps to 0.
std::int32_t axis_shift(float c, float threshold) { return std::fabs(c) <= threshold ? 0 : snap_to_frame_grid(c); }

}  // namespace

std::int32_t snap_to_frame_grid(double metres) {
  const double quotient = std::round(metres / frame_grid);
  // NaN, the only value unequal to itself, would fail both range tests below and reach an integer
  // cast that is undefined for it.
  if (quotient != quotient) return 0;
  if (quotient <= double(frame_quotient_min)) return grid_of_quotient(frame_quotient_min);
  if (quotient >= double(frame_quotient_max)) return grid_of_quotient(frame_quotient_max);
  return grid_of_quotient(static_cast<std::int64_t>(quotient));
}

FrameOrigin new_bubble_origin(const BubbleGroup& group) {
  const float cx = (group.min_x + group.max_x) * 0.5f;
  const float cz = (group.min_z + group.max_z) * 0.5f;
  return {snap_to_frame_grid(cx), snap_to_frame_grid(cz)};
}

// The axes are judged separately: with a threshold of 500, a centre at (600, 10) can shift only x.
FrameOrigin frame_shift(float cx, float cz, float threshold) {
  return {axis_shift(cx, threshold), axis_shift(cz, threshold)};
}

FrameOrigin add_origins(FrameOrigin a, FrameOrigin b) {
  return {saturating_sum(a.x, b.x), saturating_sum(a.z, b.z)};
}

Vec3 frame_offset(FrameOrigin from, FrameOrigin to) {
  // The 64-bit difference cannot overflow as a 32-bit one could. From x 1000 to x 3000 it is 2000,
  // so player_to_bubble_frame turns 2100 into 100.
  return {static_cast<float>(std::int64_t(to.x) - std::int64_t(from.x)), 0.0f,
          static_cast<float>(std::int64_t(to.z) - std::int64_t(from.z))};
}

Vec3 player_to_bubble_frame(Vec3 position, FrameOrigin player_origin, FrameOrigin bubble_origin) {
  const Vec3 d = frame_offset(player_origin, bubble_origin);
  return {position.x - d.x, position.y, position.z - d.z};
}

Vec3 bubble_to_world(Vec3 position, FrameOrigin origin) {
  return {static_cast<float>(double(position.x) + double(origin.x)), position.y,
          static_cast<float>(double(position.z) + double(origin.z))};
}

}  // namespace brenvik::multisim
