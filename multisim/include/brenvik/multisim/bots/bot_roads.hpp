#pragma once
// The road graph the in-process bots drive on, made once at start-up and shared read-only by
// every bot. A plain-form world gives its whole network; a BIG2 world's network is too big for
// the bots, so they get a window of it around the point the operator names, on the frame grid.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {
struct AssetFs;
}
namespace brenvik::game::traffic {
struct RoadGraph;
}

namespace brenvik::multisim {

// An absolute world point in metres on the ground plane, around which the bots start.
struct BotsAt {
  float x = 0;
  float z = 0;
};

struct BotRoads {
  std::shared_ptr<const game::traffic::RoadGraph> graph;
  bool windowed = false;      // cut from a window of a BIG2 world: positions relative to the origin
  std::int32_t origin_x = 0;  // whole metres on the frame grid; 0 when not windowed
  std::int32_t origin_z = 0;
};

// The window's tiles lie within this many metres of its origin on each axis.
inline constexpr double bot_window_half_size = 2000;

inline constexpr std::string_view bots_need_a_point =
    "in a BIG2 world the bots need --bots-at X,Z (absolute m): its whole road network is too big for them";

// A BIG2 world (its traffic network in the TRN2 form) needs `bots_at`, and gives the window
// around the frame-grid point nearest it; any other world gives its whole network, and
// `bots_at` is not read. Fails with the reader's error when the network cannot be read.
core::Result<BotRoads> build_bot_roads(const assets::AssetFs& fs, std::optional<BotsAt> bots_at);

// `bots_at` in the graph's frame, the centre the spawn picker takes: less the origin (in 32-bit
// floats) when the roads are windowed, else unchanged.
BotsAt bot_spawn_centre(const BotRoads& roads, BotsAt bots_at);

}  // namespace brenvik::multisim
