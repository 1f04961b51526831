// Traffic networks come from the disc and from mods: any bytes that read as a network must
// build a footway graph whose lanes are whole and finite and whose turns, corners and cells name
// only lanes and points that exist, at a cost in proportion to the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/peds/footway/footway_graph.hpp"
#include "brenvik/game/peds/footway/lane_sampling.hpp"

namespace {

using namespace brenvik;

void require(bool condition) {
  if (!condition) std::abort();
}

bool finite(const game::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void check_turns(const game::FootwayGraph& graph, const std::vector<game::Turn>& turns) {
  for (const auto& turn : turns) {
    require(turn.to < graph.lanes.size());
    require(turn.gap >= 0.0f && turn.gap <= game::footway_turn_reach);
    require(turn.crossing == (turn.gap >= game::footway_crossing_gap));
    require(turn.dir == 1.0f || turn.dir == -1.0f);
  }
}

void check(const game::FootwayGraph& graph) {
  for (const auto& lane : graph.lanes) {
    require(lane.points.size() >= 2 && lane.lengths.size() == lane.points.size());
    require(std::isfinite(lane.length) && lane.length == lane.lengths.back());
    for (std::size_t i = 0; i < lane.points.size(); ++i) {
      require(finite(lane.points[i]));
      require(i == 0 || lane.lengths[i] >= lane.lengths[i - 1]);
    }
    check_turns(graph, lane.end_turns);
    check_turns(graph, lane.start_turns);
    for (const auto& corner : lane.corners)
      for (const auto& side : {corner.next, corner.prev}) require(!side || *side < graph.lanes.size());
    for (const float mark : lane.marks) require(mark >= 0.0f && mark <= lane.length);
    const auto middle = game::lane_point_at(lane, lane.length * 0.5f);
    require(finite(middle.point) && finite(middle.tangent));
  }
  for (const auto& [cell, entries] : graph.cells)
    for (const auto& entry : entries)
      require(entry.lane < graph.lanes.size() && entry.point < graph.lanes[entry.lane].points.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    core::log::set_filter(core::log::parse_filter("off", core::log::Level::off));
    return true;
  }();
  (void)quiet;
  const auto network = assets::parse_traffic_network(std::span(data, size));
  if (network) check(game::build_footways(*network));
  return 0;
}
