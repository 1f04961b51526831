/*
 * Measures along a route polyline in the horizontal plane: x and z decide lengths, fractions and
 * directions, while y is merely interpolated. A place on the route is a piece index plus a
 * fraction of that piece; one group of functions finds such places by walking or projecting, and
 * another turns them back into points or into a cross-section with a side axis and widths. The
 * nearest-piece search hands a best-so-far candidate from call to call, and the corridor test
 * builds on the same cross-section. No state is kept here, so the caller owns the cursor.
 */
#include "brenvik/game/traffic/brenvik/route_geometry.hpp"

#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::game::traffic {
namespace {

float flat_length(Vec3 a, Vec3 b) { return std::hypot(b.x - a.x, b.z - a.z); }

Vec3 lerp(Vec3 a, Vec3 b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t}; }

// Without the size check an empty span would wrap size() - 1 round to a huge unsigned count.
std::uint64_t piece_count(std::span<const Vec3> points) { return points.size() < 2 ? 0 : points.size() - 1; }

// The horizontal projection of p on the piece a..b: the clamped fraction and the distance.
struct Projection {
  float fraction = 0;
  float distance = 0;
};
Projection project_on_piece(Vec3 a, Vec3 b, Vec3 p) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  const float len2 = dx * dx + dz * dz;
  // The floor on len2 prevents a division by zero. On a piece without length the numerator is 0 as
  // well, so the fraction is 0 and the distance is measured to a.
  const float u = core::fclamp(((p.x - a.x) * dx + (p.z - a.z) * dz) / core::fmax(len2, 1e-6f), 0.0f, 1.0f);
  return {u, std::hypot(p.x - (a.x + dx * u), p.z - (a.z + dz * u))};
}

// The piece's unit horizontal direction, zero when it has no length.
void piece_direction(Vec3 a, Vec3 b, float& x, float& z) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  const float len = std::hypot(dx, dz);
  if (len > 0) {
    x = dx / len, z = dz / len;
  } else {
    x = 0, z = 0;
  }
}

Vec3 query_piece_start(const RouteQuery& q, std::uint64_t piece) {
  return piece == q.start ? q.start_point : q.points[piece];
}

}  // namespace

RoutePosition route_advance(std::span<const Vec3> points, std::uint64_t piece, float fraction, float distance) {
  const std::uint64_t pieces = piece_count(points);
  if (pieces == 0) return {0, 1.0f};
  std::uint64_t i = piece < pieces - 1 ? piece : pieces - 1;
  // Distance is counted anew from the start of piece i, so the loop can subtract whole pieces.
  // With 10 m pieces, piece 0, fraction 0.5 and distance 12 make 17, which leaves 7 on piece 1, or
  // fraction 0.7.
  float remaining = fraction * flat_length(points[i], points[i + 1]) + distance;
  while (i < pieces - 1) {
    const float len = flat_length(points[i], points[i + 1]);
    if (!(remaining > len)) break;
    remaining -= len;
    ++i;
  }
  const float len = flat_length(points[i], points[i + 1]);
  // Running past the last piece ends at fraction 1. A negative remainder ends at fraction 0 of the
  // starting piece, because the walk does not step back to earlier ones.
  return {i, core::fclamp(remaining / core::fmax(len, 1e-6f), 0.0f, 1.0f)};
}

RoutePointAt route_point_after(std::span<const Vec3> points, std::uint64_t piece, float fraction, float distance) {
  if (points.empty()) return {};
  if (points.size() == 1) return {points[0], 0};
  const RoutePosition at = route_advance(points, piece, fraction, distance);
  return {lerp(points[at.piece], points[at.piece + 1], at.fraction), at.piece};
}

RouteFrame route_frame_at(std::span<const PointEdges> edges, std::span<const Vec3> points, std::uint64_t piece,
                          float fraction) {
  if (piece + 1 >= points.size()) index_out_of_bounds("route piece", piece, piece_count(points));
  const Vec3 a = points[piece], b = points[piece + 1];
  RouteFrame f;
  f.point = lerp(a, b, fraction);
  float dx = 0, dz = 0;
  piece_direction(a, b, dx, dz);
  Vec3 first = f.point, second = f.point;
  if (piece + 1 < edges.size()) {
    first = lerp(edges[piece].first, edges[piece + 1].first, fraction);
    second = lerp(edges[piece].second, edges[piece + 1].second, fraction);
  }
  // Of the two normals, take the one that points to the second edge, so lateral values grow
  // towards second and fall towards first. Without edges both sides are 0, the else branch is
  // taken and both widths come out 0.
  if (dz * (second.x - f.point.x) > dx * (second.z - f.point.z)) {
    f.axis_x = dz, f.axis_z = -dx;
  } else {
    f.axis_x = -dz, f.axis_z = dx;
  }
  f.left_width = flat_length(f.point, first);
  f.right_width = flat_length(f.point, second);
  return f;
}

// Searches from two pieces behind the cursor to eight ahead, not the whole route, so where a route
// passes close to itself the position stays on the pass near the cursor.
RoutePosition route_locate(std::span<const Vec3> points, std::uint64_t cursor, Vec3 position) {
  const std::uint64_t pieces = piece_count(points);
  if (pieces == 0) return {0, 1.0f};
  const std::uint64_t last = pieces - 1;
  // cursor - 2 and cursor + 8 without wrapping.
  const std::uint64_t lo = cursor < 2 ? 0 : (cursor - 2 < last ? cursor - 2 : last);
  const std::uint64_t ahead = cursor > std::numeric_limits<std::uint64_t>::max() - 8 ? last : cursor + 8;
  const std::uint64_t hi = ahead < last ? (ahead > lo ? ahead : lo) : last;
  RoutePosition best_at{lo, 0};
  float best = std::numeric_limits<float>::max();
  for (std::uint64_t j = lo; j <= hi; ++j) {
    const Projection p = project_on_piece(points[j], points[j + 1], position);
    // The small tolerance lets the later piece win a tie: a position on a shared vertex becomes
    // the next piece at fraction 0, not the previous one at fraction 1.
    if (p.distance <= best + 0.001f) {
      best_at = {j, p.fraction};
      best = p.distance;
    }
  }
  return best_at;
}

std::optional<NearestPiece> route_piece_distance(const RouteQuery& query, std::uint64_t piece,
                                                 std::optional<NearestPiece> best) {
  if (piece >= piece_count(query.points)) return best;
  const Vec3 a = query_piece_start(query, piece), b = query.points[piece + 1];
  const Projection p = project_on_piece(a, b, query.point);
  // A tie keeps the earlier piece here, unlike in route_locate.
  if (best && !(p.distance < best->distance)) return best;
  NearestPiece n{piece, p.distance, 0, 0};
  piece_direction(a, b, n.direction_x, n.direction_z);
  return n;
}

std::optional<NearestPiece> route_nearest_piece(const RouteQuery& query, std::uint64_t first, std::uint64_t last) {
  const std::uint64_t pieces = piece_count(query.points);
  std::optional<NearestPiece> best;
  if (pieces == 0) return best;
  const std::uint64_t end = last < pieces - 1 ? last : pieces - 1;
  for (std::uint64_t j = first; j <= end; ++j) best = route_piece_distance(query, j, best);
  return best;
}

bool route_piece_opposes(const RouteQuery& query, std::uint64_t piece) {
  const auto near = route_piece_distance(query, piece, std::nullopt);
  if (!near || !(near->distance < 6.0f)) return false;
  // For a unit heading, below -0.7 means the two directions are more than about 134 degrees apart.
  return near->direction_x * query.heading_x + near->direction_z * query.heading_z < -0.7f;
}

CorridorTest route_corridor_contains(const RoutePlan& plan, std::span<const Vec3> points, std::uint64_t cursor_piece,
                                     float cursor_fraction, Vec3 point, std::uint64_t piece) {
  if (piece >= piece_count(points)) return {};
  const Vec3 a = points[piece], b = points[piece + 1];
  const float dx = b.x - a.x, dz = b.z - a.z;
  // u is left unclamped so that points beyond either end of the piece are rejected, not pulled
  // onto it.
  const float u = ((point.x - a.x) * dx + (point.z - a.z) * dz) / core::fmax(dx * dx + dz * dz, 1e-6f);
  const float lower = piece == cursor_piece ? cursor_fraction : 0.0f;
  if (!(u <= 1.0f) || !(u >= lower)) return {};
  const RouteFrame f = route_frame_at(plan.edges, points, piece, u);
  const float lateral = (point.x - f.point.x) * f.axis_x + (point.z - f.point.z) * f.axis_z;
  // The axis points to the second edge, so left_width bounds the negative side. Widths of 3 and 4
  // accept lateral values from -4.5 to 5.5.
  const bool inside = plan.edges.empty() ? lateral >= -5.0f && lateral <= 5.0f
                                         : lateral >= -1.5f - f.left_width && lateral <= f.right_width + 1.5f;
  return {inside, lateral};
}

}  // namespace brenvik::game::traffic
