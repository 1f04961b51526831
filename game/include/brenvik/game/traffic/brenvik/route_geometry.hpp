#pragma once
// The geometry of a fleeing car's route: a polyline whose piece i joins point i and point i + 1,
// with optional road edges per point. Positions on it are (piece, fraction); every length,
// distance and projection is horizontal (x and z), y is only interpolated. Pure functions.

#include <cstdint>
#include <optional>
#include <span>

#include "brenvik/game/traffic/decide/route_plan.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game::traffic {

struct RoutePosition {
  std::uint64_t piece = 0;
  float fraction = 0;  // 0..1 along the piece
  bool operator==(const RoutePosition&) const = default;
};

struct RoutePointAt {
  Vec3 point;
  std::uint64_t piece = 0;
  bool operator==(const RoutePointAt&) const = default;
};

// A route position's point, its unit lateral axis (towards the `second` edge) and the road's
// widths on either side.
struct RouteFrame {
  float axis_x = 0, axis_z = 0;
  Vec3 point;
  float left_width = 0, right_width = 0;
  bool operator==(const RouteFrame&) const = default;
};

// The position `distance` metres further on. The last piece is never left (fraction 1 at the
// end) and a negative remainder gives fraction 0. A route without pieces gives (0, 1).
RoutePosition route_advance(std::span<const Vec3> points, std::uint64_t piece, float fraction, float distance);

// The point `distance` metres further on and its piece. A route of one point answers that
// point, an empty route the origin.
RoutePointAt route_point_after(std::span<const Vec3> points, std::uint64_t piece, float fraction, float distance);

// The frame at (piece, fraction); the piece must have an end point (piece + 1 < points). Edges
// count only where they reach the piece's end point; without them both widths are 0.
RouteFrame route_frame_at(std::span<const PointEdges> edges, std::span<const Vec3> points, std::uint64_t piece,
                          float fraction);

// The nearest piece to `position` among cursor - 2 .. cursor + 8; ties within 1 mm go to the
// later piece. A route without pieces gives (0, 1).
RoutePosition route_locate(std::span<const Vec3> points, std::uint64_t cursor, Vec3 position);

// A question about the route ahead of a car: the route, with the piece `start` beginning at
// `start_point` (the car's own position) instead of its route point, and the query point with
// its horizontal heading.
struct RouteQuery {
  std::span<const Vec3> points;
  std::uint64_t start = 0;
  Vec3 start_point;
  Vec3 point;
  float heading_x = 0, heading_z = 0;
};

struct NearestPiece {
  std::uint64_t piece = 0;
  float distance = 0;
  float direction_x = 0, direction_z = 0;  // unit; zero for a piece of no length
  bool operator==(const NearestPiece&) const = default;
};

// The best of `best` and piece `piece`: the piece replaces it only when strictly nearer. A
// piece outside the route leaves `best`.
std::optional<NearestPiece> route_piece_distance(const RouteQuery& query, std::uint64_t piece,
                                                 std::optional<NearestPiece> best);
// The nearest of the pieces first..last (clipped to the route); ties keep the earlier piece.
std::optional<NearestPiece> route_nearest_piece(const RouteQuery& query, std::uint64_t first, std::uint64_t last);
// The query point lies within 6 m of the piece and the piece runs against the query's heading
// (dot below -0.7).
bool route_piece_opposes(const RouteQuery& query, std::uint64_t piece);

struct CorridorTest {
  bool inside = false;
  float lateral = 0;  // from the route line along the lateral axis
  bool operator==(const CorridorTest&) const = default;
};

// Is `point` beside piece `piece`, not behind the car on its own piece, not beyond the piece's
// end, and within the road edges plus 1.5 m (5 m either side without edges)?
CorridorTest route_corridor_contains(const RoutePlan& plan, std::span<const Vec3> points, std::uint64_t cursor_piece,
                                     float cursor_fraction, Vec3 point, std::uint64_t piece);

}  // namespace brenvik::game::traffic
