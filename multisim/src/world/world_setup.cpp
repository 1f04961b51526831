#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_moves.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "world_log.hpp"

namespace brenvik::multisim {
namespace {

game::traffic::TrafficSettings traffic_settings(const WorldOptions& o) {
  return {o.traffic_density, o.traffic_count, o.traffic_level, std::uint8_t(o.traffic_on ? 1 : 0), o.level_mode,
          o.traffic_extra};
}

// The pedestrian options in their order: density, level, on, the level mode, then the two bytes
// the options carry for the pedestrians.
game::PedsConfig peds_config(const WorldOptions& o) {
  game::PedsConfig config;
  config.density = o.ped_density;
  config.level = o.ped_level;
  config.enabled = 1;
  config.alt_walker = o.level_mode;
  config.extra = o.ped_extra_a;
  config.ragdolls = o.ped_extra_b;
  return config;
}

std::span<const sim::WorldParkedCar> parked_cars_of(const MultisimWorld& world) {
  if (!world.floating || !world.floating->parked_cars) return {};
  return *world.floating->parked_cars;
}

void setup_traffic(MultisimWorld& world, Bubble& bubble) {
  auto made = sim::sim_traffic_setup(world.assets, traffic_settings(world.options), world.options.stream_radius,
                                     bubble.region ? bubble.region->road_graph : nullptr);
  if (!made) {
    world_log().warn("multisim: no traffic: {:#}", made.error());
    bubble.traffic_failed = true;
    return;
  }
  // The set-up works in world coordinates; a bubble off the world's origin moves it into its frame.
  if (bubble.origin_x != 0 || bubble.origin_z != 0) {
    const Vec3 shift{float(bubble.origin_x), 0.0f, float(bubble.origin_z)};
    sim::rebase_traffic_road_graph(*made, shift, bubble.origin_x, bubble.origin_z, parked_cars_of(world));
  }
  bubble.traffic = std::make_unique<sim::TrafficSim>(std::move(*made));
}

void setup_peds(MultisimWorld& world, Bubble& bubble) {
  auto made = sim::ped_population_setup(world.assets, peds_config(world.options),
                                        bubble.region ? bubble.region->footways : nullptr);
  if (!made) {
    world_log().warn("multisim: no pedestrians: {:#}", made.error());
    bubble.peds_failed = true;
    return;
  }
  bubble.peds = std::make_unique<sim::PedSim>(std::move(*made));
}

}  // namespace

void setup_bubble(MultisimWorld& world) {
  const bool waits_for_region = world.floating && world.floating->road_source;
  for (auto& [id, bubble] : world.bubble_map) {
    if (waits_for_region && !bubble.region) continue;
    if (!bubble.traffic && !bubble.traffic_failed && world.options.traffic_on) setup_traffic(world, bubble);
    if (!bubble.peds && !bubble.peds_failed && world.options.peds_on) setup_peds(world, bubble);
  }
}

}  // namespace brenvik::multisim
