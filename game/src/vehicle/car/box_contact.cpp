#include "brenvik/game/vehicle/car/box_contact.hpp"

#include <array>
#include <cmath>

#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game {
namespace {

V2 centre(const CarBox& b) { return {b.centre_x, b.centre_z}; }
V2 forward(const CarBox& b) { return {b.axis_x, b.axis_z}; }
V2 side(const CarBox& b) { return {-b.axis_z, b.axis_x}; }

// The box's half extent along a unit axis.
float reach(const CarBox& b, V2 axis) {
  return b.half_length * std::fabs(dot(forward(b), axis)) + b.half_width * std::fabs(dot(side(b), axis));
}

std::array<V2, 4> corners(const CarBox& b) {
  const V2 c = centre(b), f = forward(b) * b.half_length, s = side(b) * b.half_width;
  return {c + f + s, c + f - s, c - f - s, c - f + s};
}

// The mean of the corners whose projection on `axis` lies within `within` of the largest.
V2 leading_corners(const std::array<V2, 4>& cs, V2 axis, float within) {
  float best = -INFINITY;
  for (const V2& c : cs) best = std::fmax(best, dot(c, axis));
  V2 sum;
  int n = 0;
  for (const V2& c : cs)
    if (dot(c, axis) >= best - within) sum = sum + c, ++n;
  return n ? sum * (1.0f / static_cast<float>(n)) : cs[0];
}

}  // namespace

std::optional<BoxContact> car_box_contact(const CarBox& a, const CarBox& b) {
  if (b.bottom > a.top || a.bottom > b.top) return std::nullopt;
  const V2 d = centre(a) - centre(b);
  if (std::hypot(d.x, d.z) > std::hypot(a.half_length, a.half_width) + std::hypot(b.half_length, b.half_width))
    return std::nullopt;
  const std::array<V2, 4> axes = {forward(a), side(a), forward(b), side(b)};
  V2 normal;
  float depth = INFINITY;
  for (const V2& axis : axes) {
    const float along = dot(d, axis);
    const float overlap = reach(a, axis) + reach(b, axis) - std::fabs(along);
    if (!(overlap > 0)) return std::nullopt;
    if (overlap < depth) depth = overlap, normal = along < 0 ? axis * -1.0f : axis;
  }
  // Each box's corners that reach furthest into the other.
  const V2 pa = leading_corners(corners(a), normal * -1.0f, 0.05f);
  const V2 pb = leading_corners(corners(b), normal, 0.05f);
  return BoxContact{{(pa.x + pb.x) / 2, (a.level + b.level) / 2, (pa.z + pb.z) / 2}, {normal.x, 0, normal.z}, depth};
}

std::optional<PlaneContact> segment_box_contact(const CarBox& box, float start_x, float start_z, float end_x,
                                                float end_z) {
  const V2 s0{start_x, start_z}, s1{end_x, end_z};
  const V2 run = s1 - s0;
  const float inv = 1 / std::hypot(run.x, run.z);
  if (!std::isnormal(inv)) return std::nullopt;
  const V2 wall_normal{-run.z * inv, run.x * inv};
  const V2 c = centre(box);
  struct Overlap {
    float low, high;  // box above the segment's lowest value, segment above the box's lowest
  };
  auto overlap_on = [&](V2 axis) {
    const float r = reach(box, axis), m = dot(c, axis);
    const float a = dot(s0, axis), b = dot(s1, axis);
    return Overlap{m + r - std::fmin(a, b), std::fmax(a, b) - (m - r)};
  };
  // The box leaves toward -axis when its top end is the shallower overlap.
  auto leave = [](V2 axis, const Overlap& o) { return o.low < o.high ? axis * -1.0f : axis; };

  const std::array<V2, 2> box_axes = {forward(box), side(box)};
  float y = INFINITY;
  V2 box_normal;
  for (const V2& axis : box_axes) {
    const Overlap o = overlap_on(axis);
    if (!(o.low > 0 && o.high > 0)) return std::nullopt;
    const float smaller = std::fmin(o.low, o.high);
    if (smaller < y) y = smaller, box_normal = leave(axis, o);
  }
  const Overlap ow = overlap_on(wall_normal);
  if (!(ow.low > 0 && ow.high > 0)) return std::nullopt;
  const float z = 0.98f * std::fmin(ow.low, ow.high);

  if (y > z) {
    // Out through the wall's face: the mean of the box's deepest corners.
    const V2 n = leave(wall_normal, ow);
    const V2 p = leading_corners(corners(box), n * -1.0f, 0.02f);
    return PlaneContact{p.x, p.z, n.x, n.z, z / 0.98f};
  }
  // Out through a box face: the wall's end that lies deeper in the box.
  const V2 p = dot(s0, box_normal) >= dot(s1, box_normal) ? s0 : s1;
  return PlaneContact{p.x, p.z, box_normal.x, box_normal.z, y};
}

}  // namespace brenvik::game
