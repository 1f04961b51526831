#pragma once
// nearest_segment's answers kept for the places asked again: a mod that parks a ring of cars
// asks for the same places tick after tick. An answer holds while the graph is the one it was
// found on; the memo keeps at most max_answers and starts over beyond them.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "brenvik/game/traffic/graph/queries.hpp"

namespace brenvik::game::traffic {

struct NearestLaneMemo {
  static constexpr std::size_t max_answers = 1024;
  struct Place {
    std::uint32_t x = 0, y = 0, z = 0, radius = 0;  // the bits of the floats asked with
    bool operator==(const Place&) const = default;
  };
  struct PlaceHash {
    std::size_t operator()(const Place& p) const;
  };
  // Weak: the graph's control block stays while the memo holds it, so a later graph is never
  // taken for this one, and a dropped graph is not kept alive.
  std::weak_ptr<const RoadGraph> graph;
  std::unordered_map<Place, std::optional<NearestLane>, PlaceHash> answers;
};

// nearest_segment(*graph, point, radius), from the memo when asked before on this graph.
std::optional<NearestLane> remembered_nearest_segment(NearestLaneMemo& memo,
                                                      const std::shared_ptr<const RoadGraph>& graph,
                                                      const Vec3& point, float radius);

}  // namespace brenvik::game::traffic
