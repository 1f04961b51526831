#include "brenvik/multisim/bots/spawn_points.hpp"

#include <algorithm>
#include <variant>

#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"

namespace brenvik::multisim {
namespace {

using game::Vec3;
using game::traffic::RoadGraph;

struct Ground {
  double x = 0, z = 0;
};

// Squared horizontal distance in double, where the difference of two floats of like size and its
// square are exact, so a start exactly the spacing or the radius away compares equal to it.
double squared_distance(Ground a, Ground b) {
  const double dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// The lane starts of the graph in its order, each taken unless `outside` refuses it or a start
// taken before lies within `spacing`, until `count` are taken.
template <typename Outside>
std::vector<BotSpawn> lane_starts(const RoadGraph& graph, std::uint64_t count, float spacing, Outside outside) {
  std::vector<BotSpawn> spawns;
  std::vector<Ground> taken;
  // Squaring loses the sign: no distance is at most a negative spacing, so it keeps nothing apart.
  const bool spaced = spacing >= 0;
  const double spacing_squared = double(spacing) * double(spacing);
  for (std::size_t i = 0; i < graph.segments.size() && spawns.size() < count; ++i) {
    const auto& segment = graph.segments[i];
    // A NaN length fails the test too, so the point lookup never sees it.
    if (!std::holds_alternative<game::traffic::Lane>(segment.kind) || !(segment.length >= bot_lane_min_length))
      continue;
    const Vec3 point = game::traffic::segment_point_at(segment, 0).point;
    const Ground start{point.x, point.z};
    if (outside(start)) continue;
    if (spaced && std::any_of(taken.begin(), taken.end(),
                              [&](Ground other) { return squared_distance(start, other) <= spacing_squared; }))
      continue;
    taken.push_back(start);
    spawns.push_back({static_cast<std::uint32_t>(i), 0.0f});
  }
  return spawns;
}

}  // namespace

std::vector<BotSpawn> pick_bot_spawn_points(const RoadGraph& graph, std::uint64_t count, float centre_x,
                                            float centre_z, float radius, float spacing) {
  const Ground centre{centre_x, centre_z};
  const double radius_squared = double(radius) * double(radius);
  // A centre or radius that is NaN reaches no lane, and every distance is more than a negative radius.
  const bool reaches = radius >= 0;
  return lane_starts(graph, count, spacing, [&](Ground start) {
    return !(reaches && squared_distance(start, centre) <= radius_squared);
  });
}

std::vector<BotSpawn> spread_bot_spawn_points(const RoadGraph& graph, std::uint64_t count, float spacing) {
  return lane_starts(graph, count, spacing, [](Ground) { return false; });
}

}  // namespace brenvik::multisim
