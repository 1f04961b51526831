#pragma once
// The pedestrians of one simulation bubble and what their rules keep between steps: the
// population, the shared footway graph, the event queue, the focus points of the step, spawn
// requests, lane and id sets, timers, statistics and the one random generator every rule draws
// from. A state is stepped by one job at a time; nothing in it is locked.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/combat/health/vitals.hpp"
#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/focus/focus_point.hpp"
#include "brenvik/game/peds/brain/wall_cache.hpp"
#include "brenvik/game/peds/footway/footway_graph.hpp"
#include "brenvik/game/peds/mod/block_list.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"
#include "brenvik/game/peds/population/bark_lines.hpp"
#include "brenvik/game/peds/population/ped_models.hpp"
#include "brenvik/game/world/sim_types.hpp"

namespace brenvik::game {

class FrameCollision;

// As an actor (hit capsules, combat events) a pedestrian is its id plus this; 0 is the player.
inline constexpr std::uint32_t ped_actor_base = 0x40000000;

// The four police models among the pedestrian models.
bool is_cop_model(std::string_view path);

struct PendingReaction {
  float delay = 0;
  std::uint8_t kind = 0xFF;  // 0xFF none, 0 watch, 1 fear
  Vec3 point;
  bool operator==(const PendingReaction&) const = default;
};
inline constexpr std::uint8_t no_reaction = 0xFF;

struct StuckRecord {
  Vec3 saved;
  float timer = 0;
  std::uint32_t count = 0;
  bool operator==(const StuckRecord&) const = default;
};

using RideSlot = std::array<float, 6>;

struct Ped {
  // identity
  PedId id;
  std::uint64_t model = 0;  // index into the population's models
  std::uint8_t woman = 0;
  std::uint8_t variation = 0;
  // footway
  std::optional<std::uint32_t> lane;
  float s = 0;
  float dir = 1;
  float lat = 0;
  float home_lat = 0;
  // motion
  Vec3 pos;
  Vec3 vel;
  float heading = 0;
  float walk_speed = 1.3f;
  std::optional<float> ground;
  float probe_timer = 0;
  std::optional<Vec3> waypoint;
  Vec3 push;
  std::optional<RideSlot> ride;
  float walked = 0;  // metres, a running total written by steer_ped
  // walking
  WallCache walls;
  std::uint8_t detour_side = 0;
  std::array<float, 2> clearance{1.1f, 1.1f};
  float clearance_timer = 0;
  float block_timer = 0;
  float wait_timer = 0;
  std::int8_t pair_side = 0;
  StuckRecord stuck;
  // condition
  Vitals vitals;
  float corpse_time = 0;
  float capsule_scale = 1.0f;
  // fear
  float fear = 0;
  float timidity = 0.91f;
  Vec3 threat;
  std::optional<float> alarmed;
  PendingReaction pending;
  std::optional<HurtCause> last_hurt;
  Vec3 impact_dir{0, 0, 1};
  Vec3 impact_vel;
  // timers
  float state_time = 0;
  float since_dive = 100.0f;
  float since_bark = 1000.0f;
  // activity
  PedActivity state = activity::Walk{};
  // flags, 0 or 1
  std::uint8_t real = 0;
  std::uint8_t keep = 0;
  std::uint8_t scripted = 0;
  std::uint8_t cop = 0;
  std::uint8_t held = 0;
  std::uint8_t claimed = 0;
  std::uint8_t released = 0;
  std::uint8_t curious_ok = 1;
  std::uint8_t landed = 0;
  std::uint8_t bark_mood = 0;
};

// The index of an activity's alternative in PedActivity.
template <class A, std::size_t I = 0>
constexpr std::size_t activity_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, PedActivity>, A>) return I;
  else return activity_index<A, I + 1>();
}

// Knocked, Down, GetUp and Dead. Inline, and one test of the index against a mask: the walkers
// ask it of every neighbour.
inline bool in_down_group(const PedActivity& s) {
  constexpr std::uint64_t down = std::uint64_t{1} << activity_index<activity::Knocked>() |
                                 std::uint64_t{1} << activity_index<activity::Down>() |
                                 std::uint64_t{1} << activity_index<activity::GetUp>() |
                                 std::uint64_t{1} << activity_index<activity::Dead>();
  static_assert(std::variant_size_v<PedActivity> < 64);
  return s.index() < 64 && (down >> s.index() & 1) != 0;
}
// Walk, Idle and Blocked.
bool in_calm_group(const PedActivity& state);
bool is_dead(const PedActivity& state);
// Enters an activity: the state, state_time zeroed and the free-movement waypoint cleared.
void enter_activity(Ped& ped, PedActivity state);

namespace ped_commands {
struct Wander {
  bool operator==(const Wander&) const = default;
};
struct Hold {
  bool operator==(const Hold&) const = default;
};
struct GoTo {
  Vec3 target;
  bool run = false;
  bool operator==(const GoTo&) const = default;
};
struct Flee {
  Vec3 from;
  bool operator==(const Flee&) const = default;
};
struct OutOfCar {
  std::optional<CarId> car;
  std::uint32_t clip = 0;
  float floor = 0;
  Vec3 from;
  bool corpse = false;
  bool mirror = false;
  bool operator==(const OutOfCar&) const = default;
};
}  // namespace ped_commands
using PedCommand = std::variant<ped_commands::Wander, ped_commands::Hold, ped_commands::GoTo, ped_commands::Flee,
                                ped_commands::OutOfCar>;

struct PedSpawnRequest {
  PedId id;                          // given when queued
  std::optional<std::string> model;  // none: the population chooses for the place
  PedCommand command;
  Vec3 position;
  float heading = 0;
  std::uint8_t keep = 0;
  std::uint8_t scripted = 0;
};

// The player travelling with a focus point.
struct FocusPlayer {
  std::uint32_t presence = 2;  // 2 (and for the own focus 0xFFFFFFFF): no player
  Vec3 aim_origin = {};
  Vec3 aim_direction = {};
  Vec3 position = {};
  Vec3 velocity = {};
  std::uint8_t player_flag = 0;      // the player's death leaves no corpse
  std::uint8_t draws_attention = 0;  // pedestrians within 30 m react
};
bool player_present(const FocusPlayer& player, bool own_focus);

struct FocusRecord {
  FocusPoint point;
  FocusPlayer player;
};

struct OwnFocus {
  FocusPlayer player;
  Vec3 position;
  float signal_clock = 0;  // s, the traffic signals' clock
  std::uint32_t view = 0;  // bit 0: eye and direction are known
  Vec3 eye;
  Vec3 look;
};

// A car of the bubble as the pedestrians see it.
struct NearCar {
  Vec3 position;
  Vec3 velocity;
  Vec3 forward;
  float half_length = 0;
  float half_width = 0;
  std::uint8_t player = 0;
  std::uint8_t dynamic = 0;
};

struct PedStepInput {
  const FrameCollision* collision = nullptr;
  std::span<const NearCar> cars;
  std::span<const CombatEvent> combat;
  std::span<const Vec3> attention;
  std::span<const FocusRecord> others;
  OwnFocus own;
};

struct KeepAwayZone {
  float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
  Vec3 point;
};

struct NoSpawnCircle {
  Vec3 centre;
  float radius = 0;
};

enum class CorpseFocusState : std::uint8_t { none, reset, focused };
struct CorpseFocus {
  CorpseFocusState state = CorpseFocusState::none;
  std::optional<PedId> ped;  // none: the player's corpse
  Vec3 position;
  float timer = 0;
};

struct PlayerCopy {
  Vec3 position;
  std::uint8_t player_flag = 0;
};

struct PlayerCorpse {
  std::uint32_t flag = 0;
  Vec3 position;
  float timer = 0;
};

struct ZoneModelRule {
  std::optional<std::uint32_t> progress;
  std::uint8_t selector = 0;
  bool use_zones = false;
};

struct PedsConfig {
  float density = 1.0f;
  std::uint8_t level = 2;  // 0..4
  std::uint8_t enabled = 1;
  std::uint8_t alt_walker = 0;  // the lane-following walker and the wide spawn batch
  std::uint32_t extra = 0;      // carried, read by no rule here
  // Knocked-down pedestrians fall as ragdolls and struck ones flinch (the simulation reads it).
  std::uint8_t ragdolls = 1;
};

struct PedsStats {
  std::uint64_t steps = 0;
  double seconds = 0;
  // Of those seconds: the population pass's spawning, despawning and realisation, and the brain.
  double spawn_seconds = 0, despawn_seconds = 0, realise_seconds = 0, brain_seconds = 0;
  std::uint64_t records = 0;
  std::uint64_t real = 0;
  std::uint64_t lanes = 0;
};

// A real pedestrian's 3 m cell.
using PedCell = FocusCell;
using PedCellHash = FocusCellHash;

// A box of the ground plane: x in [x0, x1], z in [z0, z1].
struct PedBox {
  float x0 = 0, x1 = 0, z0 = 0, z1 = 0;
};
// A record's place on the ground plane.
struct PedPlace {
  float x = 0, z = 0;
};
// The ped grid's cells with the place now of every record listed, so that a question about the
// walkers in reach of a point reads a few compact arrays of places instead of the records. Each
// cell is cut into 3 x 3 parts of 1 m by the places at the build; a question skips a cell, and
// then a part, whose places all lie outside its box (a crowd puts dozens in each 3 m cell), and
// reads the hits out in the order of the cell's list. Records move only in their own brain steps,
// which note it, as does the removal that moves a record into a freed slot; the bounds only grow
// until the next build. ped_grid and its places are made together by peds_build_grid: a cell
// whose list no longer matches the one its places were made from is read whole, and a grid with
// cells added or removed since is read whole.
struct PedCellPlaces {
  static constexpr std::size_t parts = 9;
  PedCell cell;
  std::vector<std::uint32_t> indices;  // the cell's list in ped_grid at the build
  // By position in the list: that record's place now. Zero-padded to whole groups of four, so
  // that a question reads them four at a time.
  std::vector<float> x, z;
  std::vector<std::uint8_t> part_of;   // by position in the list: its part
  std::vector<std::uint32_t> by_part;  // positions in the list, part by part, each part ascending
  std::array<std::uint32_t, parts + 1> part_begin{};  // part k's are by_part[part_begin[k] .. part_begin[k + 1])
  std::array<PedBox, parts> part_bounds{};            // each holds its part's places
  PedBox bounds;                       // holds every place (unbounded once one is not finite)
  bool whole = false;                  // a list not in ascending order of valid indices: read whole
};
// A neighbour that may steer or push a walker: its record, where it stands ahead and aside of
// the walker, which of the two it may do, and whether the grid keeps its motion
// (grid_places.motion[index], the cell_of of a built grid not none) (the footway walker's scratch).
struct PedNeighbour {
  std::uint32_t index = 0;
  float ahead = 0, side = 0;
  bool close_by = false, in_strip = false, motion_kept = false;
};
// Which neighbours of a walker standing at (x, z) to keep: those with dx^2 + dz^2 <=
// reach_squared, and those in the strip ahead, where ahead = forward . d lies in [0, ahead_below)
// and side = side . d within aside_within of zero (d the horizontal offset, each dot product
// x then z).
struct PedStripTest {
  float x = 0, z = 0;
  float forward_x = 0, forward_z = 0, side_x = 0, side_z = 0;
  float ahead_below = 0, aside_within = 0, reach_squared = 0;
};
// The test that keeps the neighbours within the reach alone: its strip is empty (ahead below 0,
// aside within -1), and forward and side are x and z, so a kept one's ahead and side are its
// offset along x and z.
inline PedStripTest reach_only_test(float x, float z, float reach_squared) {
  return {x, z, 1, 0, 0, 1, 0, -1, reach_squared};
}
// What a walker reads of a neighbour beside its place: its velocity, its horizontal speed (as
// hypot_2d gives it) and whether it is down (Knocked, Down, GetUp or Dead).
struct PedMotion {
  Vec3 vel;
  float speed = 0;
  bool down = false;
};
struct PedGridPlaces {
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  bool on = true;      // false: every question reads whole cells
  bool built = false;  // made with the grid of this step
  std::size_t grid_cells = 0;  // ped_grid's cell count then
  std::vector<PedCell> keys;         // this build's cells, x then z ascending
  std::vector<PedCellPlaces> cells;  // by position in keys; those past them keep their storage
  // By position in keys: the 3 x 3 cells around (x then z ascending), each a position or none.
  std::vector<std::array<std::uint32_t, 9>> around;
  std::vector<std::uint32_t> cell_of;  // by record index: its cell in cells at the build, or none
  std::vector<std::uint32_t> slot_of;  // by record index: its position in that cell's list
  // By record index, for the records listed at the build (cell_of not none): its motion now.
  // Besides a record's own brain step, only the default walker's blocking changes another's
  // motion, and notes it.
  std::vector<PedMotion> motion;
  // By position in a cell's list, one bit each: a question's scratch, all zero between questions
  // (a state is asked by one job at a time).
  mutable std::vector<std::uint64_t> hits;
};

// The crossing windows found for one signal clock, by a crossing's four light values; a step with
// another clock starts afresh.
struct CrossingWindowCache {
  float clock = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::pair<std::array<std::uint8_t, 4>, float>> windows;
};

// The points of the marks of the open populated lanes last asked for, lane by lane and mark by
// mark: the pavement search reads them for every walker that looks for a way back (a blocked
// crowd gives up at once), so they are kept while the graph and the lanes are those.
struct LaneMarkPoints {
  std::shared_ptr<const FootwayGraph> graph;
  std::vector<std::uint32_t> lanes;
  std::vector<Vec3> points;
};

// The spawn pass's arrays by lane of the graph: the first and last link of each lane's chain
// of focus points (counted from 1), a bit for each lane listed and one for each lane found
// active. All zero between passes: a pass clears what it set.
struct SpawnScratch {
  std::vector<std::uint32_t> first, last;
  std::vector<std::uint64_t> listed, active;
};

// The step's cars by the cells that their sight reach (grown by a margin) covers, so that a
// pedestrian asks only the cars whose reach its cell lies in; each car's speed taken once. Built
// for one car list for the brain pass only (`cars` is null outside it).
struct NearCarCells {
  const NearCar* cars = nullptr;
  std::size_t count = 0;
  std::vector<float> speeds;  // per car, its horizontal speed
  std::vector<std::pair<std::uint64_t, std::uint32_t>> cells;  // (cell key, car index), ascending
  std::vector<std::uint32_t> everywhere;  // cars whose reach covers too many cells, ascending
  // The storage of the filing's counting order (a bucket a cell).
  std::vector<std::uint32_t> starts;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> ordering;
};

// What a pedestrian perceives from one place, found before its brain step (in chunks of
// pedestrians on the frame pool when the pass is crowded) and taken by the step only while the
// pedestrian is the one it was found for and stands at that place to the bit: each answer is the
// one the step's own search gives there.
struct PedSight {
  static constexpr std::uint8_t players_unknown = 0xFF;
  std::uint32_t id = 0;
  Vec3 at;
  bool taken = false;  // the answers hold for `id` at `at`
  // The filed cars (`cars_known`: the list is filed and the place finite): none within the sight
  // reach, or where the walk of the filed cars meets the first within it (its offsets in the
  // cell's run and in the wide list, and the list index after the car walked before it).
  bool cars_known = false;
  bool car_in_reach = false;
  std::uint32_t cell_from = 0, wide_from = 0, next_from = 0;
  bool aim_may_reach = true;  // some aiming player's ray passes the chest test from here
  // The players within the walker's reach in the order it meets them (0 the own record, k the
  // other record k - 1), or `players_unknown` when more than fit.
  std::uint8_t near_players = players_unknown;
  std::array<std::uint32_t, 6> players{};
};

// The step's other players ordered along x, so that a walker meets only those within its reach
// along x instead of every player of the bubble, in list order as the walk does. Built for one
// list for the brain pass only (`others` is null outside it); a record whose x is not finite is
// left out (a walker meets no such player).
struct NearPlayersByX {
  const FocusRecord* others = nullptr;
  std::size_t count = 0;
  std::vector<std::pair<float, std::uint32_t>> by_x;  // (x, list index), ascending
};

struct PedsState {
  PedPopulation population;
  // Unordered: removal moves the last record into the hole. Blocks, so that growing never moves
  // every record in one step.
  BlockList<Ped> peds;
  std::vector<SimEvent> events;
  std::vector<KeepAwayZone> keep_away;
  std::vector<FocusPoint> focus;
  std::optional<FocusGrid> focus_grid;
  std::unordered_map<PedCell, std::vector<std::uint32_t>, PedCellHash> ped_grid;
  PedGridPlaces grid_places;
  std::vector<float> realisation_scores;
  std::vector<NoSpawnCircle> no_spawn;
  std::vector<Vec3> car_points;
  std::vector<PedSpawnRequest> spawn_requests;
  std::vector<std::uint32_t> scratch_near;  // empty between calls
  std::vector<PedNeighbour> scratch_kept;  // the footway walker's; any size between calls
  SpawnScratch spawn_scratch;
  LaneMarkPoints mark_points;
  CorpseFocus corpse_focus;
  std::optional<PlayerCopy> player;
  FocusPoint own_focus;  // position and view of the step's own focus point
  PlayerCorpse player_corpse;
  std::shared_ptr<const FootwayGraph> footways;
  std::unordered_set<std::uint32_t> held_ids;
  std::unordered_set<std::uint32_t> rider_ids;
  std::unordered_map<std::uint32_t, bool> populated_lanes;  // lane -> spawning was allowed on entry
  std::unordered_set<std::uint32_t> closed_lanes;
  std::unordered_map<Crime, float> witness_cooldowns;
  ClipTable clips;
  float bark_time = 1000.0f;
  std::optional<std::uint16_t> last_track;
  BarkContext bark_context;
  std::uint64_t spawn_batch = 17;
  float narrow_spacing = 25.0f;
  float wide_spacing = 50.0f;
  std::uint64_t capacity = 399;  // records per focus point
  core::XorShift64Star rng;
  std::uint64_t reserved = 0;
  PedsStats stats;
  PedsConfig config;
  std::optional<ZoneModelRule> zone_rule;
  float spawn_timer = 0;
  bool ambient_off = false;
  bool spawning_on = true;
  float curious_timer = 0;
  bool alternate_tick = false;
  std::uint32_t next_id = 1;
  float refusal_log_timer = 1.0f;  // s of step time since a refused request was last logged
  CrossingWindowCache crossing_windows;
  NearCarCells near_cars;  // the brain pass's; empty outside it
  // Pedestrians at or above which the brain pass finds their sights in chunks on the frame pool
  // before it steps them one after another (a threshold above every count keeps one thread).
  // Below it the pool's wake-ups cost about what the chunks save.
  std::uint32_t split_brain_at = 256;
  std::vector<PedSight> sights;  // by record, the brain pass's; empty outside it
  NearPlayersByX near_players;  // the brain pass's; empty outside it
};

// The level factors of levels 0 to 4.
inline constexpr std::array<float, 5> ped_level_factors{2.0f / 3.0f, 1.0f, 4.0f / 3.0f, 2.0f, 8.0f / 3.0f};

// A level above 4 counts as 4 and a non-finite or negative density as 1.0, each with a warning.
PedsState new_peds_state(const PedsConfig& config, std::shared_ptr<const FootwayGraph> footways,
                         PedPopulation population, std::uint64_t seed);

// A record at a position and heading; four generator draws (walk speed, timidity, lateral offset,
// variation).
Ped new_ped(PedsState& state, PedId id, std::uint64_t model, const Vec3& position, float heading);

// The next id of the counter (skipping 0 once it has wrapped).
PedId take_ped_id(PedsState& state);

// The footway graph of the state; a state always has one (an empty graph at worst).
const FootwayGraph& footways_of(const PedsState& state);

}  // namespace brenvik::game

namespace brenvik::game {
// The populated lanes that are not closed, ascending.
std::vector<std::uint32_t> open_populated_lanes(const PedsState& state);
}  // namespace brenvik::game
