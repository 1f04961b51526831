#pragma once
// Where each in-process bot starts: at the first point of an ordinary lane of the bots' road
// graph, the lanes taken in graph order and kept apart by a spacing. Fewer suitable lanes than
// bots is no error: the list is only shorter.

#include <cstdint>
#include <vector>

namespace brenvik::game::traffic {
struct RoadGraph;
}

namespace brenvik::multisim {

struct BotSpawn {
  std::uint32_t segment = 0;  // index in the graph's segment list
  float distance = 0;         // metres along it; always 0, the segment's start
  bool operator==(const BotSpawn&) const = default;
};

// Lanes shorter than this are passed over.
inline constexpr float bot_lane_min_length = 10;

// At most `count` lane starts, each within `radius` of the centre (x, z) (a start exactly at the
// radius is taken) and more than `spacing` from every start taken before it. Distances are
// horizontal, in the graph's frame.
std::vector<BotSpawn> pick_bot_spawn_points(const game::traffic::RoadGraph& graph, std::uint64_t count,
                                            float centre_x, float centre_z, float radius, float spacing);

// The same over the whole graph, without a centre.
std::vector<BotSpawn> spread_bot_spawn_points(const game::traffic::RoadGraph& graph, std::uint64_t count,
                                              float spacing);

}  // namespace brenvik::multisim
