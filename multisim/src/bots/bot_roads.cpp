#include "brenvik/multisim/bots/bot_roads.hpp"

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/multisim/frames.hpp"

namespace brenvik::multisim {

core::Result<BotRoads> build_bot_roads(const assets::AssetFs& fs, std::optional<BotsAt> bots_at) {
  const auto source = BRENVIK_TRY(assets::memo_trn2_traffic_source(fs));
  if (!source) {
    // A plain-form network is small enough whole; the asset memo holds its one graph already.
    return BotRoads{BRENVIK_TRY(game::traffic::memo_road_graph(fs)), false, 0, 0};
  }
  if (!bots_at) return core::fail(std::string(bots_need_a_point));
  // The point comes from the command line: the grid keeps any value, NaN and infinities too, in range.
  const std::int32_t origin_x = snap_to_frame_grid(bots_at->x);
  const std::int32_t origin_z = snap_to_frame_grid(bots_at->z);
  const assets::TrafficWindow window =
      assets::traffic_source_window(*source, origin_x, origin_z, bot_window_half_size);
  return BotRoads{std::make_shared<const game::traffic::RoadGraph>(game::traffic::build_road_graph(window.network)),
                  true, origin_x, origin_z};
}

BotsAt bot_spawn_centre(const BotRoads& roads, BotsAt bots_at) {
  if (!roads.windowed) return bots_at;
  return {bots_at.x - static_cast<float>(roads.origin_x), bots_at.z - static_cast<float>(roads.origin_z)};
}

}  // namespace brenvik::multisim
