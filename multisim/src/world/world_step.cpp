/*
 * Advances a world by one step: players are grouped, and the map of bubbles is made to match the
 * groups before the bubbles' jobs run. Groups without a bubble get one first, then cars, peds and
 * police pass between bubbles, and bubbles that no group carries go last, because a hand-over
 * needs both its giver and its receiver in bubble_map. Region moves follow, since they can change
 * what the views, streams and jobs are built from. Bubbles and region handles no longer needed are
 * retired along the way and released after the jobs. The phases share the MultisimWorld and one
 * StepTimings, which collects times and counts throughout.
 */
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/asset_cache.hpp"
#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "bubble_jobs.hpp"
#include "held_arrivals.hpp"
#include "job_edges.hpp"
#include "ped_hand_over.hpp"
#include "police_hand_over.hpp"
#include "region_moves.hpp"
#include "releases.hpp"
#include "world_phases.hpp"

namespace brenvik::multisim {
namespace {

using StepClock = std::chrono::steady_clock;

double seconds_since(StepClock::time_point start) {
  return std::chrono::duration<double>(StepClock::now() - start).count();
}

// Hand-overs that completed outside the hand-over phase, reported after those made before them.
void report_late_hand_overs(MultisimWorld& world, std::vector<BubbleHandOver>& hand_overs) {
  for (BubbleHandOver& made : world.late_hand_overs) hand_overs.push_back(std::move(made));
  // Emptying the list lets this be called several times in a step without reporting a hand-over
  // twice.
  world.late_hand_overs.clear();
}

// Reads the clock at the end of each phase and books the time since the last read to it.
class PhaseClock {
 public:
  explicit PhaseClock(StepTimings& timings) : timings_(timings) {}
  void end(StepPhase phase) {
    // One clock read closes this phase and opens the next, so no time is lost between phases. Work
    // after the last end() shows up only in step_seconds.
    const StepClock::time_point now = StepClock::now();
    timings_.phase_seconds[static_cast<std::size_t>(phase)] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }
  void finish() { timings_.step_seconds = seconds_since(start_); }

 private:
  StepTimings& timings_;
  StepClock::time_point start_ = StepClock::now();
  // Members are initialised in the order they are declared, so start_ has to stay above last_.
  StepClock::time_point last_ = start_;
};

// Hands the bubble jobs' tasks on to the world's executor, adding up each thread's time in them.
class TimedExecutor final : public game::traffic::CarExecutor {
 public:
  explicit TimedExecutor(game::traffic::CarExecutor& inner) : inner_(inner) {}
  // The wrapped task refers to job and to this object, so inner_ must have finished all tasks when
  // its for_each returns. jobs_ is changed without the lock, so calls of this method must not
  // overlap.
  void for_each(std::size_t count, const std::function<void(std::size_t)>& job) override {
    jobs_ += count;
    inner_.for_each(count, [&](std::size_t i) {
      const StepClock::time_point start = StepClock::now();
      job(i);
      const double took = seconds_since(start);
      // Taken only after the time is measured: jobs still run side by side, and waiting for the
      // lock is not counted as job time.
      const std::lock_guard guard(lock_);
      const auto thread = std::find_if(threads_.begin(), threads_.end(),
                                       [&](const auto& entry) { return entry.first == std::this_thread::get_id(); });
      if (thread == threads_.end()) threads_.emplace_back(std::this_thread::get_id(), took);
      else thread->second += took;
    });
  }

  // A task that finds every bubble taken returns at once; threads that only ran such tasks
  // (below a hundredth of the busiest thread's time) ran no job and are left out.
  void report(StepTimings& timings) const {
    timings.jobs = static_cast<std::uint32_t>(jobs_);
    double slowest = 0;
    for (const auto& [thread, took] : threads_) slowest = std::max(slowest, took);
    double sum = 0;
    std::uint32_t busy = 0;
    // With times of 0.4, 0.2 and 0.001 s the limit is 0.004 s, so two threads count and the mean
    // is 0.3 s. The test for took > 0 matters when the slowest time is 0, as a zero would then
    // pass the second test.
    for (const auto& [thread, took] : threads_)
      if (took > 0 && took >= slowest / 100) sum += took, ++busy;
    timings.job_threads = busy;
    timings.slowest_job_thread_seconds = slowest;
    timings.mean_job_thread_seconds = busy ? sum / busy : 0;
  }

 private:
  game::traffic::CarExecutor& inner_;
  std::size_t jobs_ = 0;
  std::mutex lock_;
  std::vector<std::pair<std::thread::id, double>> threads_;
};

// What the jobs' police updates took, from the times the jobs kept in their bubbles.
void police_timings(const MultisimWorld& world, StepTimings& timings) {
  for (const auto& [id, bubble] : world.bubble_map) {
    // Also keeps the division below from dividing by zero. The slowest figure is the highest of
    // the bubbles' averages, not the time of a single record: 0.002 s for 4 records counts as
    // 0.0005 s.
    if (bubble.police_updated == 0) continue;
    timings.police_seconds += bubble.police_seconds;
    timings.police_records += bubble.police_updated;
    timings.slowest_police_per_record_seconds =
        std::max(timings.slowest_police_per_record_seconds, bubble.police_seconds / bubble.police_updated);
  }
}

void run_timed_bubble_jobs(MultisimWorld& world, const JobInputs& inputs, StepTimings& timings) {
  game::traffic::CarExecutor* const own = world.executor;
  TimedExecutor timed(own != nullptr ? *own : game::traffic::frame_pool_executor());
  // Puts the world's own executor back, null included, even when a job throws. It is declared
  // after timed and so destroyed before it, which means world.executor never points at a destroyed
  // TimedExecutor.
  struct Restore {
    MultisimWorld& world;
    game::traffic::CarExecutor* executor;
    ~Restore() { world.executor = executor; }
  } restore{world, own};
  world.executor = &timed;
  run_bubble_jobs(world, inputs);
  timed.report(timings);
  police_timings(world, timings);
}

// A world without a cache gives default counts before and after the step, so the differences taken
// from them stay defined.
AssetCacheCounts asset_counts(const MultisimWorld& world) {
  return world.asset_cache ? world.asset_cache->counts() : AssetCacheCounts{};
}

void timed_setup(MultisimWorld& world, StepTimings& timings) {
  const StepClock::time_point start = StepClock::now();
  setup_bubble(world);
  // Added up rather than assigned, because a step with floating frames runs the set-up twice:
  // after the new bubbles and after the region moves.
  timings.setup_seconds += seconds_since(start);
}

std::vector<PlayerPoint> player_points(const MultisimWorld& world) {
  std::vector<PlayerPoint> points;
  points.reserve(world.player_table.size());
  for (const auto& [id, player] : world.player_table) {
    const Vec3& p = player.world_state.position;
    points.push_back({id, p.x, p.y, p.z});
  }
  return points;
}

// New bubble id -> the bubble it split off from, for this step's splits.
std::unordered_map<std::uint32_t, std::uint32_t> split_parents_of(const std::vector<BubbleChange>& changes) {
  std::unordered_map<std::uint32_t, std::uint32_t> parents;
  // Turns the changes round: a split of 3 into 7 and 8 gives 7 -> 3 and 8 -> 3.
  for (const BubbleChange& change : changes)
    if (const auto* split = std::get_if<bubble_change::Split>(&change))
      for (const std::uint32_t id : split->into) parents[id] = split->id;
  return parents;
}

// A group without a bubble gets one: in its parent's frame and region when it split off a
// bubble, else at its centre snapped to the grid (or at (0, 0) in a world of one frame).
std::uint32_t make_new_bubbles(MultisimWorld& world,
                               const std::unordered_map<std::uint32_t, std::uint32_t>& split_parents) {
  std::uint32_t made = 0;
  for (const BubbleGroup& group : world.grouping.groups) {
    if (world.bubble_map.contains(group.id)) continue;
    FrameOrigin origin;
    std::shared_ptr<const sim::Region> region;
    const auto parent_id = split_parents.find(group.id);
    // A parent that is named in a split but has no bubble counts as no parent, so the group is
    // then placed like any other new one.
    const auto parent =
        parent_id == split_parents.end() ? world.bubble_map.end() : world.bubble_map.find(parent_id->second);
    const bool split_off = parent != world.bubble_map.end();
    if (split_off) {
      // Sharing the parent's origin and region spares the coming hand-over work: with equal
      // origins there is no frame move, and with one region there is no remap.
      origin = bubble_origin(parent->second);
      region = parent->second.region;
    } else if (floating_frames_on(world)) {
      origin = new_bubble_origin(group);
    }
    // A bubble that did not split off starts with a null region, which hand_over has to allow for.
    world.bubble_map.emplace(group.id, new_bubble(world.options, origin, std::move(region)))
        .first->second.split_off = split_off;
    ++made;
  }
  return made;
}

const BubbleGroup* find_group(const MultisimWorld& world, std::uint32_t id) {
  for (const BubbleGroup& group : world.grouping.groups)
    if (group.id == id) return &group;
  return nullptr;
}

void hand_over_changes(MultisimWorld& world, const std::vector<BubbleChange>& changes,
                       const std::unordered_set<std::uint32_t>& group_ids, std::vector<BubbleHandOver>& hand_overs,
                       StepTimings& timings) {
  // Late hand-overs are collected after each call, even one that made nothing, so they keep their
  // place in the order of the report.
  const auto record = [&](std::optional<BubbleHandOver> made) {
    if (made) hand_overs.push_back(std::move(*made));
    report_late_hand_overs(world, hand_overs);
  };
  for (const BubbleChange& change : changes) {
    if (const auto* merged = std::get_if<bubble_change::Merged>(&change)) {
      for (const std::uint32_t giver : merged->from) {
        // A bubble that a group of this step still carries is never absorbed whole: grouping
        // reports its split towards this receiver, which takes the share of the movers.
        if (group_ids.contains(giver)) continue;
        record(hand_over(world, giver, merged->id, hand_over_selection::TakeAll{}, &timings));
      }
    } else if (const auto* split = std::get_if<bubble_change::Split>(&change)) {
      const auto giver = world.bubble_map.find(split->id);
      // Both sets of points are expressed in the giver's frame, so distances to them can be
      // compared with what the giver holds. Without a giver the default frame only fills the gap,
      // as hand_over then returns nothing.
      const FrameOrigin frame = giver == world.bubble_map.end() ? FrameOrigin{} : bubble_origin(giver->second);
      const std::vector<Vec3> giver_points = member_positions_in_frame(world, split->id, frame);
      // The receivers take their shares one after another, so with a split of 3 into 7 and 8,
      // bubble 8 chooses from what 7 left.
      for (const std::uint32_t receiver : split->into) {
        hand_over_selection::TakeNearest nearest;
        nearest.receiver_points = member_positions_in_frame(world, receiver, frame);
        if (const BubbleGroup* group = find_group(world, receiver)) nearest.receiver_members = group->members;
        // Copied, not moved: the next receiver of the same split needs the giver's points again.
        nearest.giver_points = giver_points;
        record(hand_over(world, split->id, receiver, std::move(nearest), &timings));
      }
    }
  }
}

// Takes out every bubble that no group of this step carries; they are freed off the step's thread.
std::uint32_t remove_ungrouped_bubbles(MultisimWorld& world, const std::unordered_set<std::uint32_t>& group_ids) {
  std::uint32_t removed = 0;
  for (auto it = world.bubble_map.begin(); it != world.bubble_map.end();) {
    if (group_ids.contains(it->first)) {
      ++it;
      continue;
    }
    // The bubble has to be handed on before the erase, which would otherwise destroy it right
    // here. erase then returns the next entry, so the loop must not advance the iterator itself.
    retire_bubble(world, std::move(it->second));
    it = world.bubble_map.erase(it);
    ++removed;
  }
  return removed;
}

// The regions in the cache now, by key, to tell the ones built during the phase.
std::unordered_map<RegionKey, const sim::Region*, RegionKeyHash> cached_regions(const FloatingFrames& floating) {
  std::unordered_map<RegionKey, const sim::Region*, RegionKeyHash> regions;
  // The cache holds weak references, and the plain pointers taken here keep nothing alive: they
  // serve only for comparison. A region that has already gone is stored as null.
  for (const auto& [key, region] : floating.region_cache) regions.emplace(key, region.lock().get());
  return regions;
}

// Regions cached during the phase that no worker had been asked for: built on the step's thread.
std::uint32_t regions_built_here(const FloatingFrames& floating,
                                 const std::unordered_map<RegionKey, const sim::Region*, RegionKeyHash>& before,
                                 const std::unordered_set<RegionKey, RegionKeyHash>& pending_before) {
  std::uint32_t built = 0;
  for (const auto& [key, region] : floating.region_cache) {
    if (pending_before.contains(key)) continue;
    const auto was = before.find(key);
    const sim::Region* now = region.lock().get();
    // Counts a key that is new, and also an old key whose region was gone or has been replaced:
    // null before and a live region now is one build. Entries whose region has expired are not
    // counted.
    if (now != nullptr && (was == before.end() || was->second != now)) ++built;
  }
  return built;
}

void run_region_phase(MultisimWorld& world, StepTimings& timings) {
  // The cached and pending keys have to be noted before the moves are planned, because the count
  // of regions built here compares the cache after planning with them.
  const auto cached_before = cached_regions(*world.floating);
  std::unordered_set<RegionKey, RegionKeyHash> pending_before;
  for (const auto& [key, receiver] : world.floating->pending_regions) pending_before.insert(key);
  std::vector<RegionBubble> bubbles;
  bubbles.reserve(world.bubble_map.size());
  for (const auto& [id, bubble] : world.bubble_map) {
    const FrameOrigin origin = bubble_origin(bubble);
    // Each entry shares ownership of its bubble's region, so the old region stays alive while the
    // moves are planned and applied.
    bubbles.push_back({id, origin, bubble.region, member_positions_in_frame(world, id, origin)});
  }
  const std::vector<RegionMove> moves =
      plan_region_moves(*world.floating, bubbles, region_margin(world.options.stream_radius));
  timings.regions_built_here = regions_built_here(*world.floating, cached_before, pending_before);
  const StepClock::time_point moving = StepClock::now();
  for (const RegionMove& move : moves) {
    const auto bubble = world.bubble_map.find(move.id);
    if (bubble == world.bubble_map.end()) continue;
    // The handle that the move gives back is retired instead of dropped, since dropping the last
    // one would free a whole region on this thread.
    retire_handle(world, apply_region_move(bubble->second, move, *world.floating));
    ++timings.region_moves;
  }
  // The phase's own copies of the bubbles' old regions may be the last ones too, and so are the
  // regions delivered for requests the phase dropped.
  for (RegionBubble& bubble : bubbles) retire_handle(world, std::move(bubble.region));
  for (auto& region : world.floating->unclaimed) retire_handle(world, std::move(region));
  // Moving the handles out leaves empty entries behind, which would otherwise be retired again in
  // the next step.
  world.floating->unclaimed.clear();
  timings.region_move_seconds = seconds_since(moving);
  // Comes after the moves so that the set-up works with the origins and regions the bubbles now
  // have. Hand-overs it completes are reported by the caller.
  timed_setup(world, timings);
  timings.live_workers = world.floating->workers.live->load();
}

}  // namespace

Bubble new_bubble(const WorldOptions& options, FrameOrigin origin, std::shared_ptr<const sim::Region> region) {
  // The values are given by position, so their order must follow the members of CombatOptions. Any
  // non-zero flag counts as on.
  const sim::CombatOptions combat{options.combat_level,
                                  options.combat_value,
                                  {options.combat_flag_a != 0, options.combat_flag_b != 0, options.combat_flag_c != 0,
                                   options.combat_flag_d != 0}};
  Bubble bubble;
  bubble.combat = std::make_unique<sim::CombatWorld>(sim::new_combat_world(combat));
  bubble.origin_x = origin.x;
  bubble.origin_z = origin.z;
  bubble.region = std::move(region);
  return bubble;
}

// Moves what the selection picks from giver to receiver and returns the ids of the cars and peds
// that went. It returns nothing when either bubble is missing. The giver is out of the map during
// the work: after TakeNearest it goes back with what is left, and after any other selection it is
// retired.
std::optional<BubbleHandOver> hand_over(MultisimWorld& world, std::uint32_t giver_id, std::uint32_t receiver_id,
                                        const HandOverSelection& selection, StepTimings* timings) {
  auto giver_node = world.bubble_map.extract(giver_id);
  if (giver_node.empty()) return std::nullopt;
  // Looked up after the giver was taken out, so equal ids find no receiver: the giver goes back
  // into the map unchanged and nothing is handed over.
  const auto receiver = world.bubble_map.find(receiver_id);
  if (receiver == world.bubble_map.end()) {
    // Without this the node would destroy the giver and all it holds on return.
    world.bubble_map.insert(std::move(giver_node));
    return std::nullopt;
  }
  Bubble& giver = giver_node.mapped();
  Bubble& to = receiver->second;
  std::optional<sim::RegionRemap> remap;
  // A remap is needed only between two different regions. When either side has none, or both share
  // one, across stays null below.
  if (giver.region && to.region && giver.region != to.region) {
    const StepClock::time_point start = StepClock::now();
    remap = sim::lookup_remap(*giver.region, *to.region);  // only what moves is looked up
    if (timings) timings->remap_seconds += seconds_since(start);
  }
  const Vec3 offset = frame_offset(bubble_origin(giver), bubble_origin(to));
  const bool frame_moved = bubble_origin(giver) != bubble_origin(to);

  BubbleHandOver made;
  made.from = giver_id;
  made.to = receiver_id;
  const sim::RegionRemap* const across = remap ? &*remap : nullptr;
  // A receiver whose traffic or pedestrians are still to be set up holds what it is given, when
  // it can be re-linked onto the receiver's region (a receiver still waiting for its region
  // takes nothing from a giver on one).
  const bool linkable = to.region || !giver.region;
  // linkable is false in just one case: the giver has a region and the receiver has none. A batch
  // is requested only if something can be held, and cars and peds are decided separately, so a
  // receiver that awaits only peds gets a null pointer for cars.
  HeldArrival* const held =
      linkable && (awaits_traffic(world, to) || awaits_peds(world, to)) ? &held_batch(to, giver_id) : nullptr;
  made.car_ids = hand_over_police_and_cars(giver, to, selection, offset, frame_moved, across,
                                           held && awaits_traffic(world, to) ? &held->cars : nullptr);
  made.ped_ids = hand_over_peds(giver, to, selection, offset, frame_moved, across,
                                held && awaits_peds(world, to) ? &held->peds : nullptr);
  drop_empty_batches(to.held);
  pass_on_held(world, giver, receiver_id, to, selection, offset, frame_moved, across);
  // This has to come last, because giver refers into the node and the calls above still use it.
  if (std::holds_alternative<hand_over_selection::TakeNearest>(selection)) world.bubble_map.insert(std::move(giver_node));
  else retire_bubble(world, std::move(giver));
  return made;
}

PlayerViews build_player_views(const MultisimWorld& world) {
  PlayerViews views;
  const bool floating = floating_frames_on(world);
  // Each group gets an entry, even if it is empty because none of its members is in the player
  // table. A group without a bubble uses the default frame.
  for (const BubbleGroup& group : world.grouping.groups) {
    const auto bubble = world.bubble_map.find(group.id);
    const FrameOrigin frame = bubble == world.bubble_map.end() ? FrameOrigin{} : bubble_origin(bubble->second);
    std::vector<PlayerView> list;
    list.reserve(group.members.size());
    for (const std::uint32_t member : group.members) {
      const auto player = world.player_table.find(member);
      if (player == world.player_table.end()) continue;
      const WorldPlayer& record = player->second;
      // A player's state is relative to that player's own state_origin, which can differ from the
      // bubble's origin, so it is converted when frames float.
      list.push_back(floating ? view_in_frame(record.client_state, record.state_origin, frame) : record.client_state);
    }
    views.insert_or_assign(group.id, std::move(list));
  }
  return views;
}

StreamCounts update_streams(MultisimWorld& world, const PlayerViews& views) {
  // With floating frames the views are relative to their bubbles' origins, so those origins have
  // to go along. Otherwise all views share one frame and their positions can form a single list.
  if (floating_frames_on(world)) {
    std::vector<BubbleFrame> frames;
    frames.reserve(world.bubble_map.size());
    for (const auto& [id, bubble] : world.bubble_map) frames.push_back({id, bubble_origin(bubble)});
    return update_frame_streams(world.streams, *world.template_world, focus_by_origin(frames, views));
  }
  std::vector<sim::FocusPoint> points;
  for (const auto& [id, list] : views)
    for (const PlayerView& view : list) points.push_back({view.position.x, view.position.y, view.position.z});
  return update_single_stream(world.streams, points);
}

WorldStepOutcome step_multisim_world(MultisimWorld& world, float dt) {
  WorldStepOutcome outcome;
  StepTimings& timings = outcome.timings;
  PhaseClock phases(timings);
  // The cache's counts keep growing from step to step, so this first reading is what the step's
  // own share is measured against at the end.
  const AssetCacheCounts assets_before = asset_counts(world);

  world.clock += double(dt);
  phases.end(StepPhase::clock);
  std::vector<PlayerPoint> points = player_points(world);
  phases.end(StepPhase::player_list);
  outcome.changes = group_bubbles(world.grouping, points);
  std::unordered_set<std::uint32_t> group_ids;
  for (const BubbleGroup& group : world.grouping.groups) group_ids.insert(group.id);
  phases.end(StepPhase::grouping);

  // Has to precede the hand-overs: a split towards a group that has no bubble yet would find no
  // receiver and move nothing.
  timings.new_bubbles = make_new_bubbles(world, split_parents_of(outcome.changes));
  timed_setup(world, timings);
  // Reported before the hand-overs of this step begin, so those that the set-up completed come
  // first in the list.
  report_late_hand_overs(world, outcome.hand_overs);
  phases.end(StepPhase::new_bubbles);
  hand_over_changes(world, outcome.changes, group_ids, outcome.hand_overs, timings);
  phases.end(StepPhase::hand_overs);
  // Bubbles that a merge emptied have already left the map in hand_over, so this count covers only
  // the ones that were still there.
  timings.removed_bubbles = remove_ungrouped_bubbles(world, group_ids);
  phases.end(StepPhase::removal);
  if (floating_frames_on(world)) run_region_phase(world, timings);
  report_late_hand_overs(world, outcome.hand_overs);
  phases.end(StepPhase::regions);

  // Built after the region phase, since a move can change a bubble's origin and the views are
  // converted to that origin.
  const PlayerViews views = build_player_views(world);
  const StepClock::time_point streaming = StepClock::now();
  outcome.streams = update_streams(world, views);
  timings.stream_seconds = seconds_since(streaming);
  phases.end(StepPhase::views_and_streams);
  const PoliceSummaries summaries = collect_police_inputs(world);
  std::shared_ptr<const RoadBlockList> road_blocks = poll_road_blocks(world);
  phases.end(StepPhase::job_inputs);
  run_timed_bubble_jobs(world, {views, summaries, std::move(road_blocks), dt}, timings);
  phases.end(StepPhase::bubble_jobs);
  collect_notices(world);
  // Waits until the jobs are done, so one call covers everything retired during the step.
  release_retired(world);
  phases.end(StepPhase::job_outputs);

  // Counted at the end so that late hand-overs from the set-ups are included.
  timings.hand_overs = static_cast<std::uint32_t>(outcome.hand_overs.size());
  for (const BubbleHandOver& made : outcome.hand_overs) {
    timings.cars_handed += static_cast<std::uint32_t>(made.car_ids.size());
    timings.peds_handed += static_cast<std::uint32_t>(made.ped_ids.size());
  }
  const AssetCacheCounts assets_after = asset_counts(world);
  timings.asset_lock_wait_ns = assets_after.lock_waits_ns - assets_before.lock_waits_ns;
  timings.asset_lock_held_ns = assets_after.lock_held_ns - assets_before.lock_held_ns;
  phases.finish();
  return outcome;
}

}  // namespace brenvik::multisim
