#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/traffic/traffic_moves.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "bubble_setups.hpp"
#include "held_arrivals.hpp"
#include "releases.hpp"
#include "world_log.hpp"
#include "world_threads.hpp"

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

core::Result<sim::TrafficSim> make_traffic(const assets::AssetFs& assets, const WorldOptions& options,
                                           const sim::Region* region, FrameOrigin origin,
                                           std::span<const sim::WorldParkedCar> parked_cars) {
  auto made = sim::sim_traffic_setup(assets, traffic_settings(options), options.stream_radius,
                                     region ? region->road_graph : nullptr);
  if (!made) return made;
  // The set-up works in world coordinates; a bubble off the world's origin moves it into its frame.
  if (origin.x != 0 || origin.z != 0) {
    const Vec3 shift{float(origin.x), 0.0f, float(origin.z)};
    sim::rebase_traffic_road_graph(*made, shift, origin.x, origin.z, parked_cars);
  }
  return made;
}

core::Result<sim::PedSim> make_peds(const assets::AssetFs& assets, const WorldOptions& options,
                                    const sim::Region* region) {
  return sim::ped_population_setup(assets, peds_config(options), region ? region->footways : nullptr);
}

// Installs what a set-up made, or marks what failed so that it is never tried again; then what
// the bubble was handed meanwhile arrives.
void install_setup(MultisimWorld& world, std::uint32_t id, Bubble& bubble, SetupResult result) {
  if (result.traffic) {
    if (*result.traffic) {
      bubble.traffic = std::make_unique<sim::TrafficSim>(std::move(**result.traffic));
    } else {
      world_log().warn("multisim: no traffic: {:#}", result.traffic->error());
      bubble.traffic_failed = true;
    }
  }
  if (result.peds) {
    if (*result.peds) {
      bubble.peds = std::make_unique<sim::PedSim>(std::move(**result.peds));
    } else {
      world_log().warn("multisim: no pedestrians: {:#}", result.peds->error());
      bubble.peds_failed = true;
    }
  }
  deliver_held(world, id, bubble);
}

// The one set-up, wherever it runs: the simulations asked for, for the region and frame origin.
SetupResult run_setup(const assets::AssetFs& assets, const WorldOptions& options, const sim::Region* region,
                      FrameOrigin origin, std::span<const sim::WorldParkedCar> parked_cars, bool traffic, bool peds) {
  SetupResult result;
  if (traffic) result.traffic = make_traffic(assets, options, region, origin, parked_cars);
  if (peds) result.peds = make_peds(assets, options, region);
  return result;
}

SetupResult set_up_here(const MultisimWorld& world, const Bubble& bubble) {
  return run_setup(world.assets, world.options, bubble.region.get(), bubble_origin(bubble), parked_cars_of(world),
                   awaits_traffic(world, bubble), awaits_peds(world, bubble));
}

// A set-up's own copies of what it reads: the asset handles, the options, the region, the origin
// and the world's parked cars. Its share comes first, so that it is given back only once all the
// rest is freed (the world waits for the live count to fall to none).
struct SetupJob {
  LiveShare share;
  assets::AssetFs assets;
  WorldOptions options;
  std::shared_ptr<const sim::Region> region;
  FrameOrigin origin;
  std::vector<sim::WorldParkedCar> parked_cars;
  bool traffic = false, peds = false;
  std::shared_ptr<SetupSlot> slot;

  void run() {
    SetupResult result = run_setup(assets, options, region.get(), origin, parked_cars, traffic, peds);
    const std::lock_guard guard(slot->lock);
    slot->done = std::move(result);
  }
};

// Drops a set-up that no bubble can take any more; what it made is freed off the step's thread.
void drop_setup(MultisimWorld& world, PendingSetup pending) {
  retire_handle(world, std::move(pending.slot));
  retire_handle(world, std::move(pending.region));
}

// Seconds between two warnings that no set-up thread could be started.
constexpr double no_thread_warning_period = 1.0;

void start_setup(MultisimWorld& world, std::uint32_t id, Bubble& bubble) {
  BubbleSetups& setups = *world.setups;
  if (*setups.live >= bubble_setup_limit) return;  // a later step starts it
  auto slot = std::make_shared<SetupSlot>();
  const std::span<const sim::WorldParkedCar> parked = parked_cars_of(world);
  auto job = std::make_shared<SetupJob>(SetupJob{LiveShare(setups.live), world.assets, world.options, bubble.region,
                                                 bubble_origin(bubble), {parked.begin(), parked.end()},
                                                 awaits_traffic(world, bubble), awaits_peds(world, bubble), slot});
  const auto started = world.start_thread("bubble-setup", [job] { job->run(); });
  job.reset();  // the thread holds the job now (or nobody, when it did not start)
  if (!started) {
    // Set up here, as the release is freed here: the bubble gets its traffic all the same.
    if (!setups.no_thread_warned_at || world.clock - *setups.no_thread_warned_at >= no_thread_warning_period) {
      world_log().warn("multisim: no thread for a bubble's set-up: {}", started.error().message());
      setups.no_thread_warned_at = world.clock;
    }
    install_setup(world, id, bubble, set_up_here(world, bubble));
    return;
  }
  setups.pending.insert_or_assign(id, PendingSetup{std::move(slot), bubble.region, bubble_origin(bubble)});
}

// Installs the finished set-ups that still fit their bubbles, drops those that no longer do and
// starts the missing ones; a bubble split off in this step is set up here instead.
void set_up_off_thread(MultisimWorld& world, bool waits_for_region) {
  if (!world.setups) world.setups = std::make_unique<BubbleSetups>();
  auto& pending = world.setups->pending;
  for (auto it = pending.begin(); it != pending.end();) {
    const auto bubble = world.bubble_map.find(it->first);
    const bool fits = bubble != world.bubble_map.end() && bubble->second.region == it->second.region &&
                      bubble_origin(bubble->second) == it->second.origin;
    std::optional<SetupResult> done;
    if (fits) {
      const std::lock_guard guard(it->second.slot->lock);
      done = std::move(it->second.slot->done);
      it->second.slot->done.reset();
    }
    if (fits && !done) {
      ++it;
      continue;
    }
    if (done) install_setup(world, it->first, bubble->second, std::move(*done));
    drop_setup(world, std::move(it->second));
    it = pending.erase(it);
  }
  std::vector<std::pair<std::uint32_t, Bubble*>> split_off;
  for (auto& [id, bubble] : world.bubble_map) {
    if (waits_for_region && !bubble.region) continue;
    if (!awaits_traffic(world, bubble) && !awaits_peds(world, bubble)) continue;
    if (bubble.split_off) {
      if (const auto running = pending.find(id); running != pending.end()) {
        drop_setup(world, std::move(running->second));
        pending.erase(running);
      }
      split_off.emplace_back(id, &bubble);
    } else if (!pending.contains(id)) {
      start_setup(world, id, bubble);
    }
  }
  // The bubbles split off in this step are set up now, side by side on the world's executor (a
  // merge's split-up makes many at once), and installed in id order.
  std::vector<SetupResult> made(split_off.size());
  game::traffic::CarExecutor& executor =
      world.executor != nullptr ? *world.executor : game::traffic::frame_pool_executor();
  executor.for_each(split_off.size(), [&](std::size_t i) { made[i] = set_up_here(world, *split_off[i].second); });
  for (std::size_t i = 0; i < split_off.size(); ++i)
    install_setup(world, split_off[i].first, *split_off[i].second, std::move(made[i]));
}

}  // namespace

void setup_bubble(MultisimWorld& world) {
  const bool waits_for_region = world.floating && world.floating->road_source;
  if (!world.options.load_at_once) {
    set_up_off_thread(world, waits_for_region);
  } else {
    for (auto& [id, bubble] : world.bubble_map) {
      if (waits_for_region && !bubble.region) continue;
      if (awaits_traffic(world, bubble) || awaits_peds(world, bubble))
        install_setup(world, id, bubble, set_up_here(world, bubble));
    }
  }
  for (auto& [id, bubble] : world.bubble_map) bubble.split_off = false;
}

}  // namespace brenvik::multisim
