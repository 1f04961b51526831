#pragma once
// The shared world: one world for all connected players, built once from the disc. Each step
// groups the players near one another into simulation bubbles, makes, splits, merges and
// removes bubbles, moves their floating frames and regions with their players, keeps one tile
// stream per frame origin and steps every bubble's traffic and pedestrians side by side.
//
// The network server owns the world for the life of the server: between steps it stores its
// clients' motions with `set_player_state` and drops leaving players with `remove_player`; once
// a tick it calls `step_multisim_world` and reads back how the bubbles changed and which cars and
// pedestrians changed bubble (and with it their ids). Between steps it also queues its players'
// reports and hits for their police (world_queries.hpp), and after each step it takes the
// world's police notices.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/multisim/bubbles/grouping.hpp"
#include "brenvik/multisim/frames.hpp"
#include "brenvik/multisim/player_motion.hpp"
#include "brenvik/multisim/police/police_io.hpp"
#include "brenvik/multisim/stream_counts.hpp"

namespace brenvik::assets {
struct BntModel;
}
namespace brenvik::game {
struct CombatEvent;
}
namespace brenvik::game::traffic {
struct Obstacle;
class CarExecutor;
}  // namespace brenvik::game::traffic
namespace brenvik::sim {
struct CombatWorld;
struct PedSim;
struct Region;
struct RoadBlockGroup;
struct StreamedWorld;
struct TrafficSim;
struct CarClips;
}  // namespace brenvik::sim

namespace brenvik::multisim {

class AssetCache;  // the bubbles' shared car model and actor cache, behind its own lock
struct FloatingFrames;
struct FrameStream;

// The options the world is built from, copied into it. The defaults are the server's values.
struct WorldOptions {
  float bubble_radius = 200.0f;  // grouping: pairs join within twice this
  float bubble_margin = 50.0f;   // grouping: pairs of one bubble stay within twice radius + margin
  // Tiles load within this distance of the players and stay up to 150 m beyond; the radius of
  // every bubble's traffic; regions keep this + 400 m from their edge.
  float stream_radius = 600.0f;
  float ped_density = 1.0f;
  std::uint8_t ped_level = 2;  // 0 to 4
  bool peds_on = true;         // bubbles get pedestrians
  std::uint8_t ped_extra_a = 1;
  std::uint8_t ped_extra_b = 1;
  // The combat settings of every new bubble's combat world, in this order.
  float combat_level = 1.0f;
  std::uint16_t combat_value = 1;
  std::uint8_t combat_flag_a = 1, combat_flag_b = 1, combat_flag_c = 1, combat_flag_d = 1;
  // The traffic options, in this order.
  float traffic_density = 1.0f;
  std::uint32_t traffic_count = 25;
  std::uint8_t traffic_level = 2;
  bool traffic_on = true;  // bubbles get traffic
  std::uint8_t level_mode = 1;  // also handed to the pedestrians
  std::uint8_t traffic_extra = 1;
  bool police_on = true;  // the police run and the world loads the police road blocks
  std::uint8_t police_option = 1;
  // Build regions and load the police road blocks on the calling thread, starting no thread.
  bool load_at_once = false;
  // What only the mods know: the drive side of every traffic tick, the mark that sets a loaded
  // car model's drive side (none: the model stays as built), the names of the mods' vehicles
  // (car model names that may reach the disc besides the car table's).
  bool left_hand_drive = false;
  void (*mark_drive_side)(assets::BntModel& model, std::string_view lower_name) = nullptr;
  std::vector<std::string> mod_vehicles;
};

// The world's record of one connected player: what the server queued for his police since the
// last step, what it keeps of him for his police (copied for the police update each step), his
// last motion, relative to the frame origin the server passed with it, and the same motion in
// world metres.
struct WorldPlayer {
  std::vector<PlayerReport> reports;  // positions in world metres; taken by the step
  std::vector<NpcHit> items;          // hits on police characters, `from` in world metres
  std::optional<std::string> car_model;  // of the car he drives; `car_color` goes with it
  std::uint32_t car_color = 0;
  std::optional<std::uint16_t> weapon;
  float health = 100.0f;  // 100 = full
  Vec3 foot_facing{0, 0, 1};
  std::uint8_t present = 1;
  std::uint8_t foot_flag = 0;
  std::uint8_t crouching = 0;
  std::uint8_t zone_class = 0;  // which of the two zone classes applies to him
  FrameOrigin state_origin;
  PlayerMotion client_state;  // its player id is the player's
  PlayerMotion world_state;   // positions in world metres
};

// A police notice for one player; a placed cue's place is in world metres.
struct WorldNotice {
  std::uint32_t player = 0;
  PoliceNotice notice;
  bool operator==(const WorldNotice&) const = default;
};

// A car row's model name (ASCII lower case) and its number of colours (at least 1).
struct CarColorCount {
  std::string model;
  std::uint32_t colors = 1;
  bool operator==(const CarColorCount&) const = default;
};

// The police road blocks of the whole city, one entry per world tile that has any.
using RoadBlockList = std::vector<sim::RoadBlockGroup>;

// The one-message channel on which the "multisim-roadblocks" thread delivers the list. Either end
// may go first: a list sent to a dropped receiver is discarded, a sender dropped unsent
// disconnects.
struct RoadBlockSlot;
class RoadBlockSender {
 public:
  explicit RoadBlockSender(std::shared_ptr<RoadBlockSlot> slot) : slot_(std::move(slot)) {}
  RoadBlockSender(RoadBlockSender&&) = default;
  RoadBlockSender& operator=(RoadBlockSender&&) = default;
  ~RoadBlockSender();
  // False when the receiving end is gone (the list is then dropped).
  bool send(std::shared_ptr<const RoadBlockList> list);

 private:
  std::shared_ptr<RoadBlockSlot> slot_;
};

enum class RoadBlockReplyState { waiting, arrived, disconnected };
struct RoadBlockPoll {
  RoadBlockReplyState state = RoadBlockReplyState::waiting;
  std::shared_ptr<const RoadBlockList> list;  // when arrived
};

class RoadBlockReceiver {
 public:
  explicit RoadBlockReceiver(std::shared_ptr<RoadBlockSlot> slot) : slot_(std::move(slot)) {}
  RoadBlockReceiver(RoadBlockReceiver&&) = default;
  RoadBlockReceiver& operator=(RoadBlockReceiver&&) = default;
  ~RoadBlockReceiver();
  // Without waiting.
  RoadBlockPoll poll();

 private:
  std::shared_ptr<RoadBlockSlot> slot_;
};

std::pair<RoadBlockSender, RoadBlockReceiver> road_block_channel();

namespace road_block_source {
struct Loading {  // the thread is loading them
  RoadBlockReceiver receiver;
};
struct Ready {
  std::shared_ptr<const RoadBlockList> list;
};
struct Off {};
}  // namespace road_block_source

// Where the police road blocks come from without floating frames.
using RoadBlockSource = std::variant<road_block_source::Loading, road_block_source::Ready, road_block_source::Off>;

// The road blocks of a bubble's frame stream, kept for the revision of the stream they were
// gathered from.
struct RoadBlockCache {
  std::uint64_t revision = 0;
  std::shared_ptr<const RoadBlockList> list;
};

// Car model and actor names the bubble's simulations asked for and that are not resolved yet,
// in the order asked.
struct AssetRequests {
  std::vector<std::string> vehicle_models;
  std::vector<std::string> actors;
};

struct HeldArrival;  // cars and pedestrians handed to a bubble before its set-up (held_arrivals.hpp)

// One simulation bubble: its simulations and what the network server queues for it, all in its
// floating frame.
struct Bubble {
  std::unique_ptr<sim::CombatWorld> combat;  // always present
  std::unique_ptr<sim::TrafficSim> traffic;  // none until set up
  std::unique_ptr<sim::PedSim> peds;         // none until set up
  AssetRequests asset_requests;
  std::unordered_set<std::uint32_t> registry_cars;  // the server's own cars in this bubble, refilled each tick
  PoliceMarks police_marks;  // the police cars in action, kept by the police update
  std::unordered_map<std::uint32_t, std::uint32_t> hit_owners;  // pedestrian id + 0x40000000 -> the player who hit it
  std::optional<RoadBlockCache> road_block_cache;  // with floating frames: the road blocks of its stream
  std::vector<game::CombatEvent> ped_hits;  // players' hits on pedestrians, queued between steps
  std::vector<game::traffic::Obstacle> focus_points;  // the server's obstacles, copied into each traffic tick
  std::int32_t origin_x = 0, origin_z = 0;  // the frame origin, whole metres
  std::shared_ptr<const sim::Region> region;  // the frame's roads and footways, shared
  // One police record per player of the bubble; the record is complete in player_police.hpp,
  // which the code that reads or writes the records includes (this header stays light).
  PoliceRecords police;
  double police_seconds = 0;    // the last job's police update, timed inside the job
  std::uint32_t police_updated = 0;  // the police records that update stepped
  double job_seconds = 0;  // the last bubble job, timed inside the job: the next step's order of jobs
  std::uint32_t job_turn = 0;  // the last bubble job's place in the order its step's jobs ran, 0 first
  // Cars and pedestrians handed to it while its traffic or pedestrians were not set up yet, in its
  // frame and on its region; they arrive when the set-up is installed.
  std::vector<HeldArrival> held;
  bool traffic_failed = false;  // the traffic set-up failed: never tried again
  bool peds_failed = false;     // the pedestrian set-up failed: never tried again
  // Split off another bubble in this step: set up on the step's thread before the hand-overs, so
  // that it takes its share of the parent's cars and pedestrians in the same step.
  bool split_off = false;

  Bubble();
  Bubble(Bubble&&) noexcept;
  Bubble& operator=(Bubble&&) noexcept;
  ~Bubble();
};

inline FrameOrigin bubble_origin(const Bubble& bubble) { return {bubble.origin_x, bubble.origin_z}; }

// Entries of the between-step queues that were refused (values out of range) or dropped (a queue
// full), and the clock of the last warning about them.
struct QueueDrops {
  std::uint64_t reports = 0;
  std::uint64_t hits = 0;
  std::uint64_t ped_hits = 0;
  std::optional<double> warned_at;
};

// Starts a job on a thread with the given name; an error (the system's text) when no thread can
// be started. Construction starts the road-block loader through it; tests hand in a start that
// fails.
using ThreadStart = std::function<core::Result<void>(std::string_view name, std::function<void()> job)>;
// A start on a detached thread.
core::Result<void> start_named_thread(std::string_view name, std::function<void()> job);

// What the step lets go of: bubbles taken out of the map (absorbed or no longer carried by a
// group), regions a frame move replaced and set-ups no bubble waits for any more. The step hands
// them to one "region-release" thread at a time, so that the last reference to a region's roads
// and footways, or a bubble's simulations, never drops on the step's thread; while one release
// runs, the next steps' wait for it.
struct Releases {
  std::vector<Bubble> bubbles;
  std::vector<std::shared_ptr<const void>> handles;
  std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);  // a release runs
  std::uint64_t released = 0;  // releases handed to a thread
};

// A car or pedestrian id pair of a hand-over: its id in the giving bubble, then in the receiving one.
using IdPair = std::pair<std::uint32_t, std::uint32_t>;

// One hand-over between two bubbles.
struct BubbleHandOver {
  std::vector<IdPair> car_ids;
  std::vector<IdPair> ped_ids;
  std::uint32_t from = 0;  // the giving bubble
  std::uint32_t to = 0;    // the receiving bubble
  bool operator==(const BubbleHandOver&) const = default;
};

struct BubbleSetups;  // the set-ups running off the step's thread (bubble_setups.hpp)
class WorldThreads;  // the threads the world starts of its own, joined when it goes (world_threads.hpp)

struct MultisimWorld {
  WorldOptions options;
  assets::AssetFs assets;  // all loading goes through it; worker threads get copies
  std::shared_ptr<const assets::CarTable> car_table;
  std::vector<CarColorCount> car_colors;  // one per car row, in file order
  std::unique_ptr<sim::StreamedWorld> template_world;  // with floating frames: new frame streams are cloned from it
  std::vector<FrameStream> streams;  // one per frame origin in use; without floating frames one at (0, 0)
  std::unique_ptr<FloatingFrames> floating;  // present exactly when floating frames are on
  BubbleGrouping grouping;
  std::map<std::uint32_t, WorldPlayer> player_table;  // the connected players
  std::map<std::uint32_t, Bubble> bubble_map;
  RoadBlockSource road_blocks = road_block_source::Off{};  // used without floating frames
  std::shared_ptr<const sim::CarClips> officer_car_clips;  // made by construction; empty without mocap clips
  std::shared_ptr<AssetCache> asset_cache;  // the bubbles' car models and actors, made by construction
  // Filled by each step from the players' police records; the server takes them all after it.
  std::vector<WorldNotice> notices;
  double clock = 0;  // seconds; each step adds its dt
  // Where the bubble jobs run: construction sets the frame pool's executor; tests hand in another.
  game::traffic::CarExecutor* executor = nullptr;
  // The bubble jobs are handed out longest first, by each bubble's last job; off, in bubble order.
  bool longest_jobs_first = true;
  // Motions refused by set_player_state, and the clock of the last warning about one.
  std::uint64_t refused_motions = 0;
  std::optional<double> refusal_warned_at;
  // What the server queued beyond the queues' limits or with values refused there.
  QueueDrops queue_drops;
  Releases releases;
  // Hand-overs that completed outside the step's hand-over phase (what a bubble held until its
  // set-up, arriving), for the step to report with its own in the order they were made.
  std::vector<BubbleHandOver> late_hand_overs;
  // Without load_at_once, a bubble's traffic and pedestrians are set up on a "bubble-setup"
  // thread and the step installs them when they are done.
  std::unique_ptr<BubbleSetups> setups;
  // The world's own threads: the default start below, the region workers and the road-block
  // loader run on them, and the world joins every one of them when it goes.
  std::unique_ptr<WorldThreads> threads;
  // Starts the release and set-up threads: on `threads` unless a test hands in another.
  ThreadStart start_thread;

  MultisimWorld();
  MultisimWorld(MultisimWorld&&) noexcept;
  MultisimWorld& operator=(MultisimWorld&&) noexcept;
  ~MultisimWorld();
};

inline bool floating_frames_on(const MultisimWorld& world) { return world.floating != nullptr; }

// Builds the world from the disc (the car table, the template stream, floating frames when the
// tile grid is in its compressed form, the police road blocks, the car colours and the officers'
// car clips). The road-block loader starts through `start_thread`, or on the world's own threads
// when none is given. On error nothing remains: no thread has been started.
core::Result<MultisimWorld> build_multisim_world(assets::AssetFs assets, const WorldOptions& options,
                                                 const ThreadStart& start_thread = {});

// The police road blocks of the world tiles 1 to 298 that exist, in ascending tile number, read
// on the streaming pool; a missing tile is skipped silently.
RoadBlockList load_police_road_blocks(const assets::AssetFs& assets);

// Gives every bubble that lacks its traffic or pedestrians the missing simulation, where the
// options allow it and its set-up has not failed before; with floating frames and a road
// network, a bubble without a region waits for one. With load_at_once, and for a bubble split
// off another, the set-up runs here; otherwise it runs on a "bubble-setup" thread and a later
// call installs it, while the bubble still has the region and origin it was made for. What the
// bubble was handed meanwhile (a merge into a bubble still being set up) arrives when the set-up
// is installed, reported in `late_hand_overs`.
void setup_bubble(MultisimWorld& world);

// The positions of the members of group `group_id` of the current grouping (member order)
// expressed in the frame at `frame`; members no longer in `player_table` are left out; empty for
// an id that is not a group.
std::vector<Vec3> member_positions_in_frame(const MultisimWorld& world, std::uint32_t group_id, FrameOrigin frame);

// Stores a client's motion, relative to `origin` (the frame the server passed with it), under
// `player_id`. A motion that is not finite or lies beyond 2^25 m is refused: the last one stays
// (warned at most once a second of world clock).
void set_player_state(MultisimWorld& world, std::uint32_t player_id, PlayerMotion motion, FrameOrigin origin);

// Forgets a leaving player; its bubble stays until the next step regroups the players.
void remove_player(MultisimWorld& world, std::uint32_t player_id);

namespace hand_over_selection {
// A merge: everything that may move leaves the giver.
struct TakeAll {};
// A split: the police records of the receiver's members, and what is strictly nearer to one of
// them than to every giver member; both point lists are in the giver's frame.
struct TakeNearest {
  std::vector<std::uint32_t> receiver_members;
  std::vector<Vec3> receiver_points;
  std::vector<Vec3> giver_points;
};
}  // namespace hand_over_selection

using HandOverSelection = std::variant<hand_over_selection::TakeAll, hand_over_selection::TakeNearest>;

// The phases of a step, in the order it runs them.
enum class StepPhase : std::uint8_t {
  clock,
  player_list,
  grouping,
  new_bubbles,  // with their set-up
  hand_overs,
  removal,
  regions,  // regions and frames
  views_and_streams,
  job_inputs,
  bubble_jobs,
  job_outputs,
};
inline constexpr std::size_t step_phase_count = 11;

// Where a step's time went and what it did, for the server's statistics and the benchmarks: a
// few reads of the steady clock at the edges of each phase, in seconds. The phases follow one
// another, so their sum never exceeds the whole step.
struct StepTimings {
  std::array<double, step_phase_count> phase_seconds{};  // by StepPhase
  double step_seconds = 0;         // the whole step
  double stream_seconds = 0;       // the tile streams' update (within views_and_streams)
  double setup_seconds = 0;        // the bubbles' set-up, after new bubbles and after the region moves
  double remap_seconds = 0;        // the region remaps of the hand-overs
  double region_move_seconds = 0;  // applying the region moves (their remaps included)
  std::uint32_t new_bubbles = 0;
  std::uint32_t removed_bubbles = 0;
  std::uint32_t region_moves = 0;
  std::uint32_t regions_built_here = 0;  // regions built on the step's thread
  std::uint32_t live_workers = 0;        // region workers alive after the region phase
  std::uint64_t asset_lock_wait_ns = 0;  // the asset cache's lock during this step
  std::uint64_t asset_lock_held_ns = 0;
  std::uint32_t hand_overs = 0;
  std::uint32_t cars_handed = 0;
  std::uint32_t peds_handed = 0;
  // The bubble jobs by the executor thread that ran them: the jobs handed to the executor, the
  // threads that ran any, and the busiest thread's and the mean thread's time. Their ratio is the
  // jobs' imbalance (1 when the work was spread evenly or one thread did it all).
  std::uint32_t jobs = 0;
  std::uint32_t job_threads = 0;
  double slowest_job_thread_seconds = 0;
  double mean_job_thread_seconds = 0;
  // The police updates inside the jobs: their time added up, the records they stepped, and the
  // largest time a record of one bubble's update (that update's time over its records).
  double police_seconds = 0;
  std::uint32_t police_records = 0;
  double slowest_police_per_record_seconds = 0;

  double phase(StepPhase p) const { return phase_seconds[static_cast<std::size_t>(p)]; }
  double job_imbalance() const {
    return mean_job_thread_seconds > 0 ? slowest_job_thread_seconds / mean_job_thread_seconds : 1.0;
  }
};

struct WorldStepOutcome {
  std::vector<BubbleChange> changes;        // as grouping reported them this step
  std::vector<BubbleHandOver> hand_overs;  // in the order they were made
  StreamCounts streams;                    // what the tile streams did
  StepTimings timings;                     // what the phases took
};

// Advances the world by dt seconds (the server passes 1/30): the players' queued reports and hits
// go to their police records, every bubble's traffic, pedestrians and police are stepped, and the
// records' notices are appended to `notices` for the server to take.
WorldStepOutcome step_multisim_world(MultisimWorld& world, float dt);

}  // namespace brenvik::multisim
