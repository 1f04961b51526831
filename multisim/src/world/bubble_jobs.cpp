#include "bubble_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/asset_cache.hpp"
#include "brenvik/multisim/asset_host.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/car_clips/car_clips.hpp"
#include "brenvik/sim/frame/stream_frame_collision.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/peds/simulation/peds_tick.hpp"
#include "brenvik/sim/stream/loaded_tile.hpp"
#include "brenvik/sim/stream/streamed_world.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "brenvik/sim/traffic/traffic_tick.hpp"

namespace brenvik::multisim {
namespace {

// The player block's presence: a player who aims, one who does not.
constexpr std::uint32_t presence_aiming = 1;
constexpr std::uint32_t presence_not_aiming = 0;

// The stream a bubble's collision comes from: the first one at its origin.
const FrameStream* stream_at(std::span<const FrameStream> streams, FrameOrigin origin) {
  const auto found = std::ranges::find_if(
      streams, [&](const FrameStream& s) { return s.origin_x == origin.x && s.origin_z == origin.z; });
  return found == streams.end() ? nullptr : &*found;
}

// True on a thread while it runs a bubble job.
thread_local bool inside_bubble_job = false;

// The views of one bubble as the ticks take them, kept per thread so that a steady step
// allocates nothing for them.
std::vector<sim::FocusItem>& job_players() {
  thread_local std::vector<sim::FocusItem> players;
  return players;
}

std::vector<PolicePlayer>& job_police_players() {
  thread_local std::vector<PolicePlayer> players;
  return players;
}

// What every job's police read besides their bubble, decided once a step.
struct PoliceShared {
  const sim::CarClips& officer_car_clips;
  std::vector<std::string> car_models;  // the car table's model names, in row order
};

// The police update of one bubble with traffic: its players, the road blocks of its frame (its
// stream's with floating frames, else the world's list once loaded) and the step's inputs.
void run_police(const MultisimWorld& world, Bubble& bubble, const std::vector<PlayerView>& views,
                const FrameStream& stream, const game::FrameCollision& collision, const JobInputs& inputs,
                const PoliceShared& shared) {
  std::vector<PolicePlayer>& players = job_police_players();
  players.clear();
  for (const PlayerView& view : views) players.push_back(police_player(view));

  const bool floating = floating_frames_on(world);
  std::optional<PoliceRoadBlocks> road_blocks;
  if (floating) {
    const RoadBlockCache& cache = frame_road_blocks(bubble.road_block_cache, stream.world);
    road_blocks = PoliceRoadBlocks{cache.revision, *cache.list};
  } else if (inputs.road_blocks) {
    road_blocks = PoliceRoadBlocks{0, *inputs.road_blocks};
  }
  const PoliceContext context{collision,
                              players,
                              inputs.summaries,
                              shared.car_models,
                              world.options.police_on,
                              world.options.police_option != 0,
                              shared.officer_car_clips,
                              road_blocks,
                              inputs.dt,
                              floating ? bubble_origin(bubble) : FrameOrigin{}};
  update_bubble_police(bubble.police, *bubble.traffic, bubble.peds.get(), bubble.hit_owners, bubble.police_marks,
                       context);
}

void run_bubble_job(MultisimWorld& world, Bubble& bubble, const std::vector<PlayerView>& views,
                    const FrameStream& stream, const JobInputs& inputs, const PoliceShared& shared) {
  const auto job_started = std::chrono::steady_clock::now();
  const float dt = inputs.dt;
  // The ticks' requests go into the job's own list; the bubble holds an empty one meanwhile.
  AssetRequests requests = std::exchange(bubble.asset_requests, AssetRequests{});
  WorldAssetHost host(*world.asset_cache, requests);
  const sim::StreamFrameCollision collision(stream.world);

  std::vector<sim::FocusItem>& players = job_players();
  players.clear();
  for (const PlayerView& view : views) players.push_back(focus_item(view));
  const std::vector<game::traffic::Obstacle> focus = traffic_focus_list(bubble);

  if (bubble.traffic)
    sim::sim_traffic_tick(*bubble.traffic, host, collision, dt, players, focus, world.options.left_hand_drive);

  // The players' hits on pedestrians are the combat world's events for the pedestrian tick
  // alone; hits no pedestrian tick saw are dropped with them.
  sim::CombatWorld& combat = *bubble.combat;
  combat.events = std::move(bubble.ped_hits);
  bubble.ped_hits.clear();
  if (bubble.peds) sim::peds_tick_entry(*bubble.peds, host, collision, dt, players, bubble.traffic.get(), combat);
  bubble.ped_hits = std::move(combat.events);  // its storage serves the next step's hits
  bubble.ped_hits.clear();
  combat.events.clear();

  bubble.police_seconds = 0;
  bubble.police_updated = 0;
  if (bubble.traffic && world.options.police_on) {
    const auto started = std::chrono::steady_clock::now();
    run_police(world, bubble, views, stream, collision, inputs, shared);
    bubble.police_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    bubble.police_updated = static_cast<std::uint32_t>(bubble.police.size());
  }

  bubble.hit_owners.clear();
  bubble.asset_requests = std::move(requests);
  bubble.job_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job_started).count();
}

}  // namespace

sim::FocusItem focus_item(const PlayerView& view) {
  sim::FocusItem item;
  item.in_car = view.driving ? 1 : 0;
  if (view.driving) {
    item.car_position = view.position;
    item.car_motion = view.velocity;
    item.car_half_length = view.half_length;
    item.car_half_width = view.half_width;
  }
  if (view.has_camera) item.camera = sim::FocusCamera{1, view.camera_position, view.camera_direction};
  // The world holds no body of a player's car: `car` stays empty.
  item.player.presence = view.has_look ? presence_aiming : presence_not_aiming;
  item.player.aim_origin = view.has_camera ? view.camera_position : view.position;
  item.player.aim_direction = view.look;
  item.player.position = view.position;
  item.player.velocity = view.velocity;
  item.viewer = view.player_id;
  item.position = view.position;
  item.velocity = view.velocity;
  item.flag = view.flag_b ? 1 : 0;
  return item;
}

std::vector<game::traffic::Obstacle> traffic_focus_list(const Bubble& bubble) {
  std::vector<game::traffic::Obstacle> list;
  const std::size_t kept = std::min(bubble.focus_points.size(), focus_point_limit);
  list.reserve((bubble.peds ? bubble.peds->obstacles.size() : 0) + kept);
  if (bubble.peds) list.insert(list.end(), bubble.peds->obstacles.begin(), bubble.peds->obstacles.end());
  list.insert(list.end(), bubble.focus_points.begin(), bubble.focus_points.begin() + static_cast<std::ptrdiff_t>(kept));
  return list;
}

PolicePlayer police_player(const PlayerView& view) {
  PolicePlayer player;
  player.player_id = view.player_id;
  player.position = view.position;
  player.velocity = view.velocity;
  player.in_car = view.driving;
  player.car_facing = view.facing;
  if (view.has_look) player.aim = game::PoliceCamera{view.has_camera ? view.camera_position : view.position, view.look};
  return player;
}

const RoadBlockCache& frame_road_blocks(std::optional<RoadBlockCache>& cache, const sim::StreamedWorld& stream) {
  if (cache && cache->revision == stream.generation) return *cache;
  auto list = std::make_shared<RoadBlockList>();
  for (const auto& [group, tiles] : stream.loaded)
    for (const sim::LoadedTile& tile : tiles)
      if (tile.road_blocks) list->push_back(*tile.road_blocks);
  cache = RoadBlockCache{stream.generation, std::move(list)};
  return *cache;
}

void run_bubble_jobs(MultisimWorld& world, const JobInputs& inputs) {
  const PlayerViews& views = inputs.views;
  struct Job {
    Bubble* bubble;
    const std::vector<PlayerView>* views;
    const FrameStream* stream;
  };
  // Decided on the step's thread: which bubbles are stepped, and with what.
  std::vector<Job> jobs;
  jobs.reserve(world.bubble_map.size());
  for (auto& [id, bubble] : world.bubble_map) {
    // A bubble not stepped this time has no police update of this step to report.
    bubble.police_seconds = 0;
    bubble.police_updated = 0;
    const auto seen = views.find(id);
    if (seen == views.end() || !bubble.combat) continue;
    const FrameStream* stream = stream_at(world.streams, bubble_origin(bubble));
    if (stream == nullptr) continue;
    jobs.push_back({&bubble, &seen->second, stream});
  }
  if (jobs.empty()) return;
  if (world.longest_jobs_first) {
    std::vector<double> seconds;
    seconds.reserve(jobs.size());
    for (const Job& job : jobs) seconds.push_back(job.bubble->job_seconds);
    std::vector<Job> in_order;
    in_order.reserve(jobs.size());
    for (const std::size_t i : longest_first(seconds)) in_order.push_back(jobs[i]);
    jobs = std::move(in_order);
  }
  static const sim::CarClips no_clips;  // a world made by hand may have none
  PoliceShared shared{world.officer_car_clips ? *world.officer_car_clips : no_clips, {}};
  if (world.options.police_on) {
    shared.car_models.reserve(world.car_colors.size());
    for (const CarColorCount& row : world.car_colors) shared.car_models.push_back(row.model);
  }
  game::traffic::CarExecutor& executor =
      world.executor != nullptr ? *world.executor : game::traffic::frame_pool_executor();
  std::atomic<std::uint32_t> turns{0};
  run_each_once(executor, jobs.size(), [&](std::size_t i) {
    const Job& job = jobs[i];
    job.bubble->job_turn = turns++;
    run_bubble_job(world, *job.bubble, *job.views, *job.stream, inputs, shared);
  });
}

std::vector<std::size_t> longest_first(std::span<const double> seconds) {
  std::vector<std::size_t> order(seconds.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, std::greater{}, [&](std::size_t i) { return seconds[i]; });
  return order;
}

void run_each_once(game::traffic::CarExecutor& executor, std::size_t count,
                   const std::function<void(std::size_t)>& run) {
  std::atomic<std::size_t> next{0};
  const auto run_the_rest = [&] {
    struct Inside {
      bool before = std::exchange(inside_bubble_job, true);
      ~Inside() { inside_bubble_job = before; }
    } inside;
    for (std::size_t i = next++; i < count; i = next++) run(i);
  };
  executor.for_each(count, [&](std::size_t) {
    if (inside_bubble_job) return;  // a nested wait stole this task: its thread is busy with a bubble
    run_the_rest();
  });
  // The tasks that returned unrun may have been all there were: a thread inside a job of another
  // caller's loop (a second world stepping on the same pool) takes this loop's tasks as well, and
  // nothing of this loop was running to take their indices. The caller runs what is left.
  run_the_rest();
}

}  // namespace brenvik::multisim
