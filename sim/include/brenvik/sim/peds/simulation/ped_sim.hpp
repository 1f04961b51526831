#pragma once
// The pedestrians of one simulation bubble as the simulation drives them: the game's pedestrian
// state, the physics world their ragdolls fall in, the two generic rigs that pose them, the
// actors asked of the bubble's asset host and loaded, the pose cache and the lists each tick
// refills; and its set-up from the disc and the environment.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/traffic/mod/car_records.hpp"
#include "brenvik/sim/peds/posing/ped_pose.hpp"
#include "brenvik/sim/physics/physics_world.hpp"
#include "brenvik/sim/traffic/report_clock.hpp"
#include "brenvik/sim/traffic/vehicle_poses.hpp"

namespace brenvik::assets {
struct AssetFs;
struct ActorSkeleton;
}  // namespace brenvik::assets

namespace brenvik::sim {

struct PedClips;

// A pedestrian that traffic must avoid: its position and velocity, half extents (0.5, 0.5),
// kind 4 while it lies Down or Dead and 2 otherwise.
using PedObstacle = game::traffic::Obstacle;
inline constexpr std::uint8_t obstacle_walker = 2;
inline constexpr std::uint8_t obstacle_lying = 4;

struct PedSim {
  game::PedsState peds;
  PhysicsWorld ragdoll_world;
  // Both generic rigs, or none when they could not be prepared: the pedestrians then walk but
  // are never posed and never fall as ragdolls. Prepared once per disc and shared by every
  // bubble's pedestrians.
  std::shared_ptr<const PedClips> clips;
  // The pose cache with its scratch: the poses by pedestrian, the get-up blend's pose, the
  // model-space matrices, the count posed in the last tick and the ids present then.
  PedPoseCache pose_cache;
  MonotonicInstant last_report;  // start of the 5 s report period
  std::set<std::string, std::less<>> requested_actors;  // asked of the asset host once each
  std::unordered_map<std::uint64_t, std::uint8_t> model_ready;  // model -> its actor's detail flag
  std::unordered_map<std::uint64_t, std::vector<game::BodyPart>> model_parts;  // model -> body parts
  std::uint64_t drawn = 0, draws = 0;  // printed by the timing report; nothing here counts them
  std::vector<std::uint64_t> model_keys;       // the loaded models, ascending
  std::vector<std::uint64_t> police_models;    // of those, the ones named for the police
  std::vector<std::uint64_t> civilian_models;  // and the others
  std::vector<game::SimEvent> events;     // of the last tick
  std::vector<PedObstacle> obstacles;     // of the last tick, for the next traffic step
  std::vector<CarBox> car_poses;          // refilled before each tick
  std::vector<VehiclePose> vehicle_poses;  // refilled before each tick while ragdolls are on
  std::vector<PedHit> hits;               // combat hits on pedestrians in the last tick
  double anim_seconds = 0;                // spent posing in the last tick
  // Called on entering (true) and leaving (false) the pedestrian step of each tick, so that a
  // benchmark can tell the step's allocations from those of the tick's own phases; none by default.
  void (*step_bracket)(bool entering) = nullptr;
  bool profile = false;                   // BRENVIK_PROFILE: the timing report every 5 s
  bool debug = false;                     // BRENVIK_PEDS_DEBUG: state counts and nearby pedestrians too

  PedSim();
  // With its ragdoll world, so that the set-up makes one rigid-body world and not two.
  explicit PedSim(PhysicsWorld world);
  PedSim(PedSim&&) noexcept;
  PedSim& operator=(PedSim&&) noexcept;
  ~PedSim();
};

inline constexpr std::uint64_t default_peds_seed = 0xBEEF;

// BRENVIK_PEDS_SEED's text: decimal digits with an optional single leading '+' that fit in 64
// bits; anything else, and an absent variable, gives 48879.
std::uint64_t parse_peds_seed(std::optional<std::string_view> text);

// The skinned meshes of the actor file at `path`, parsed once per path for the life of the
// process through the asset cache (a failed read or parse is not kept).
core::Result<std::shared_ptr<const std::vector<assets::ActorSkeleton>>> memo_actor_meshes(const assets::AssetFs& fs,
                                                                                          std::string_view path);
// A copy of the actor's first mesh named `mesh`; "{mesh} in {path}" when it has none.
core::Result<assets::ActorSkeleton> load_generic_model(const assets::AssetFs& fs, std::string_view path,
                                                       std::string_view mesh);

struct PedRig;
// The info line of a prepared rig: its walks, standing idles and the speeds of its moving gaits
// (each walk, then the run), "peds: {name} clips: {} walks, {} idles, gait speeds {} m/s".
void log_rig_clips(std::string_view name, const PedRig& rig);

// Builds a bubble's pedestrians: the footway graph given (the bubble's region's) or the one
// built from the disc's traffic network and shared through the asset cache, the civilian grid
// (without it one warning), both generic rigs (all or nothing, with a warning), the seed and the
// report switches from the environment and a fresh physics world. Fails only when the traffic
// network is needed and cannot be read.
core::Result<PedSim> ped_population_setup(const assets::AssetFs& fs, const game::PedsConfig& config,
                                          std::shared_ptr<const game::FootwayGraph> footways,
                                          const MonotonicClock& clock = steady_clock());

}  // namespace brenvik::sim
