/*
 * Builds a pedestrian simulation from the game's assets. ped_population_setup gathers the
 * footways, the civilian grid and the two generic rigs, makes the game state from them and puts it
 * into a PedSim with a new physics world. Footways, clips and actor meshes go through get_or_load
 * under a key, so later setups can share them. Missing footways fail the setup, while a missing
 * grid or missing clips are logged as warnings and left out.
 */
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "brenvik/assets/anim/blockdb.hpp"
#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/peds/population/civilian_grid.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "peds_log.hpp"

namespace brenvik::sim {

// A static inside the function is made on first use, so it does not depend on the order in which
// other files' globals are set up.
const core::log::Logger& peds_log() {
  static const core::log::Logger logger("brenvik_sim::peds");
  return logger;
}

PedSim::PedSim() = default;
PedSim::PedSim(PhysicsWorld world) : ragdoll_world(std::move(world)) {}
PedSim::PedSim(PedSim&&) noexcept = default;
PedSim& PedSim::operator=(PedSim&&) noexcept = default;
PedSim::~PedSim() = default;

// Text that is absent or does not parse as an unsigned 64-bit number falls back to the default
// seed, without an error.
std::uint64_t parse_peds_seed(std::optional<std::string_view> text) {
  if (!text) return default_peds_seed;
  auto seed = core::parse_u64_checked(*text, std::numeric_limits<std::uint64_t>::max());
  return seed ? *seed : default_peds_seed;
}

namespace {

constexpr std::string_view footway_memo_key = "peds/footway";

using ActorMeshes = std::vector<assets::ActorSkeleton>;

// Being set is what counts, not the value: a variable set to 0 still switches its option on.
bool env_present(const char* name) { return core::env_value(name).kind != core::EnvValue::Kind::absent; }

std::uint64_t peds_seed_from_env() {
  const core::EnvValue value = core::env_value("BRENVIK_PEDS_SEED");
  if (value.kind != core::EnvValue::Kind::text) return default_peds_seed;
  return parse_peds_seed(value.text);
}

// The whole network's footway graph, built once per process under its memo slot's lock.
core::Result<std::shared_ptr<const game::FootwayGraph>> memo_footways(const assets::AssetFs& fs) {
  const auto network = BRENVIK_TRY(assets::memo_traffic_network(fs));
  return assets::get_or_load<game::FootwayGraph>(
      fs, footway_memo_key,
      [&](const assets::AssetFs&) -> core::Result<game::FootwayGraph> { return game::build_footways(*network); });
}

std::optional<game::CivilianGrid> read_civilian_grid(const assets::AssetFs& fs) {
  // The lambda gives BRENVIK_TRY a Result to return early from, so that a failed read or parse
  // ends up in the one warning below rather than leaving the function.
  auto grid = [&]() -> core::Result<assets::CarGrid> {
    const auto bytes = BRENVIK_TRY(assets::read_patched_file(fs, "cast/civiliangrid.txt"));
    return assets::parse_cargrid(bytes);
  }();
  if (!grid) {
    peds_log().warn("peds: no civilian grid: {}", grid.error().full());
    return std::nullopt;
  }
  return game::build_civilian_grid(*grid);
}

constexpr std::string_view clips_memo_key = "peds/generic rigs";

core::Result<PedClips> prepare_clips(const assets::AssetFs& fs) {
  const auto mocap = BRENVIK_TRY(assets::memo_mocap_clips(fs));
  const auto db_bytes = BRENVIK_TRY(assets::read_patched_file(fs, "animation/global/blockdb.bin"));
  const assets::BlockDb db = BRENVIK_TRY_CTX(assets::parse_blockdb(db_bytes), "blockdb.bin");
  // Built once and shared by both rigs, which hold the same pointer.
  const auto car_clips = std::make_shared<const CarClips>(build_car_clips(*mocap));
  const assets::ActorSkeleton male = BRENVIK_TRY(load_generic_model(fs, generic_male_path, generic_male_mesh));
  PedRig male_rig = prepare_ped_model(*mocap, db, male, car_clips);
  const assets::ActorSkeleton female = BRENVIK_TRY(load_generic_model(fs, generic_female_path, generic_female_mesh));
  return PedClips{std::move(male_rig), prepare_ped_model(*mocap, db, female, car_clips)};
}

// Both generic rigs, prepared once per disc and shared by every bubble's pedestrians, which
// only read them.
core::Result<std::shared_ptr<const PedClips>> memo_clips(const assets::AssetFs& fs) {
  return assets::get_or_load<PedClips>(fs, clips_memo_key, [](const assets::AssetFs& from) { return prepare_clips(from); });
}

float clip_speed(const LocomotionClip& c) {
  const float frames = static_cast<float>(c.clip.frames);
  const bool loops = (c.clip.flags & 1) != 0;
  // As in locomotion, a looping clip has as many spans as frames and another has one fewer: 30
  // looping frames at 30 fps last 1 s, so a travel of 1.4 gives 1.4 m/s.
  const float spans = loops ? frames : std::max(frames - 1.0f, 0.0f);
  const float duration = spans / std::max(static_cast<float>(c.clip.fps), 1.0f);
  return c.travel / duration;
}

}  // namespace

void log_rig_clips(std::string_view name, const PedRig& rig) {
  std::string speeds;
  const auto add = [&](const LocomotionClip& c) {
    // A clip that does not move has no gait speed, so the log may show fewer speeds than walks.
    if (!c.moves) return;
    if (!speeds.empty()) speeds += " / ";
    speeds += fmt::format("{:.2f}", clip_speed(c));
  };
  for (const LocomotionClip& c : rig.walks) add(c);
  if (rig.run_clip) add(*rig.run_clip);
  peds_log().info("peds: {} clips: {} walks, {} idles, gait speeds {} m/s", name, rig.walks.size(), rig.idles[0].size(),
                  speeds);
}

core::Result<std::shared_ptr<const std::vector<assets::ActorSkeleton>>> memo_actor_meshes(const assets::AssetFs& fs,
                                                                                          std::string_view path) {
  // The path itself is the memo key, so the meshes of one actor file are kept together and
  // load_generic_model picks from them by name.
  return assets::get_or_load<ActorMeshes>(fs, path, [&](const assets::AssetFs& from) -> core::Result<ActorMeshes> {
    const auto bytes = BRENVIK_TRY(assets::read_patched_file(from, path));
    assets::Actor actor = BRENVIK_TRY_CTX(assets::load_actor(bytes), std::string(path));
    return std::move(actor.skeletons);
  });
}

core::Result<assets::ActorSkeleton> load_generic_model(const assets::AssetFs& fs, std::string_view path,
                                                       std::string_view mesh) {
  const auto meshes = BRENVIK_TRY(memo_actor_meshes(fs, path));
  // The match is exact and the first one wins. The mesh is returned as a copy, so the caller does
  // not depend on the shared list.
  for (const assets::ActorSkeleton& m : *meshes)
    if (m.name == mesh) return m;
  return core::fail("{} in {}", mesh, path);
}

core::Result<PedSim> ped_population_setup(const assets::AssetFs& fs, const game::PedsConfig& config,
                                          std::shared_ptr<const game::FootwayGraph> footways,
                                          const MonotonicClock& clock) {
  const MonotonicInstant start = clock.now();
  // Footways passed in by the caller are used as they are; the whole network's graph is loaded
  // only without them.
  if (!footways) footways = BRENVIK_TRY(memo_footways(fs));

  game::PedPopulation population;
  population.civilian_grid = read_civilian_grid(fs);

  // Kept as a Result and not passed on as an error: the simulation still starts without clips, and
  // sim.clips is then left unset.
  auto clips = memo_clips(fs);
  if (clips) {
    log_rig_clips("male", (*clips)->male);
    log_rig_clips("female", (*clips)->female);
  } else {
    peds_log().warn("peds: clips unavailable: {}", clips.error().full());
  }

  // Read before footways is moved into the state, since the log line below still needs the count.
  const std::size_t lanes = footways->lanes.size();
  game::PedsState peds = game::new_peds_state(config, std::move(footways), std::move(population), peds_seed_from_env());
  // The male rig's car clips serve for all, as prepare_clips gave both rigs the same set. This has
  // to come before clips is moved into the simulation.
  if (clips) peds.clips = clone_car_clips(*(*clips)->male.car_clips);
  if (peds_log().enabled(core::log::Level::info)) {
    const auto ms = std::chrono::duration<double, std::milli>(clock.now() - start).count();
    peds_log().info("peds: {} pavement lanes in {:.0f} ms", lanes, ms);
  }

  // The reading leaves out the physics world, whose first creation in a process is slow.
  PedSim sim(new_physics_world());
  sim.peds = std::move(peds);
  if (clips) sim.clips = std::move(*clips);
  // The first report is due one full period after setup, not at the first update.
  sim.last_report = clock.now();
  sim.profile = env_present("BRENVIK_PROFILE");
  sim.debug = env_present("BRENVIK_PEDS_DEBUG");
  return sim;
}

}  // namespace brenvik::sim
