/*
 * Remembers the answers of nearest_segment for one graph at a time, keyed by the exact bits of
 * point and radius. Another graph or a full table drops them all.
 */
#include "brenvik/game/traffic/graph/nearest_lane_memo.hpp"

#include <bit>

namespace brenvik::game::traffic {

std::size_t NearestLaneMemo::PlaceHash::operator()(const Place& p) const {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const std::uint32_t v : {p.x, p.y, p.z, p.radius}) h = (h ^ v) * 0xBF58476D1CE4E5B9ull, h ^= h >> 31;
  return static_cast<std::size_t>(h);
}

std::optional<NearestLane> remembered_nearest_segment(NearestLaneMemo& memo,
                                                      const std::shared_ptr<const RoadGraph>& graph,
                                                      const Vec3& point, float radius) {
  // Ownership is compared rather than the address, which a later graph could reuse once this one
  // is freed.
  if (memo.graph.owner_before(graph) || graph.owner_before(memo.graph)) {  // another graph
    memo.answers.clear();
    memo.graph = graph;
  }
  const NearestLaneMemo::Place place{std::bit_cast<std::uint32_t>(point.x), std::bit_cast<std::uint32_t>(point.y),
                                     std::bit_cast<std::uint32_t>(point.z), std::bit_cast<std::uint32_t>(radius)};
  if (const auto found = memo.answers.find(place); found != memo.answers.end()) return found->second;
  if (memo.answers.size() >= NearestLaneMemo::max_answers) memo.answers.clear();
  const auto answer = nearest_segment(*graph, point, radius);
  // An empty answer is kept too, so a place with no lane in reach is not searched again.
  memo.answers.emplace(place, answer);
  return answer;
}

}  // namespace brenvik::game::traffic
