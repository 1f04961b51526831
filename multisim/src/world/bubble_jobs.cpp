#include "bubble_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/asset_cache.hpp"
#include "brenvik/multisim/asset_host.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/frame/stream_frame_collision.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/peds/simulation/peds_tick.hpp"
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

void run_bubble_job(MultisimWorld& world, Bubble& bubble, const std::vector<PlayerView>& views,
                    const FrameStream& stream, float dt) {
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

  bubble.hit_owners.clear();
  bubble.asset_requests = std::move(requests);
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

void run_bubble_jobs(MultisimWorld& world, const PlayerViews& views, float dt) {
  struct Job {
    Bubble* bubble;
    const std::vector<PlayerView>* views;
    const FrameStream* stream;
  };
  // Decided on the step's thread: which bubbles are stepped, and with what.
  std::vector<Job> jobs;
  jobs.reserve(world.bubble_map.size());
  for (auto& [id, bubble] : world.bubble_map) {
    const auto seen = views.find(id);
    if (seen == views.end() || !bubble.combat) continue;
    const FrameStream* stream = stream_at(world.streams, bubble_origin(bubble));
    if (stream == nullptr) continue;
    jobs.push_back({&bubble, &seen->second, stream});
  }
  if (jobs.empty()) return;
  game::traffic::CarExecutor& executor =
      world.executor != nullptr ? *world.executor : game::traffic::frame_pool_executor();
  run_each_once(executor, jobs.size(), [&](std::size_t i) {
    const Job& job = jobs[i];
    run_bubble_job(world, *job.bubble, *job.views, *job.stream, dt);
  });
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
