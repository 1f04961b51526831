#include <unordered_map>
#include <unordered_set>

#include "brenvik/multisim/regions.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/region/region.hpp"
#include "brenvik/sim/stream/road_blocks.hpp"
#include "bubble_jobs.hpp"
#include "job_edges.hpp"
#include "ped_hand_over.hpp"
#include "police_hand_over.hpp"
#include "region_moves.hpp"
#include "world_phases.hpp"

namespace brenvik::multisim {
namespace {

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
  for (const BubbleChange& change : changes)
    if (const auto* split = std::get_if<bubble_change::Split>(&change))
      for (const std::uint32_t id : split->into) parents[id] = split->id;
  return parents;
}

// A group without a bubble gets one: in its parent's frame and region when it split off a
// bubble, else at its centre snapped to the grid (or at (0, 0) in a world of one frame).
void make_new_bubbles(MultisimWorld& world, const std::unordered_map<std::uint32_t, std::uint32_t>& split_parents) {
  for (const BubbleGroup& group : world.grouping.groups) {
    if (world.bubble_map.contains(group.id)) continue;
    FrameOrigin origin;
    std::shared_ptr<const sim::Region> region;
    const auto parent_id = split_parents.find(group.id);
    const auto parent =
        parent_id == split_parents.end() ? world.bubble_map.end() : world.bubble_map.find(parent_id->second);
    if (parent != world.bubble_map.end()) {
      origin = bubble_origin(parent->second);
      region = parent->second.region;
    } else if (floating_frames_on(world)) {
      origin = new_bubble_origin(group);
    }
    world.bubble_map.emplace(group.id, new_bubble(world.options, origin, std::move(region)));
  }
}

const BubbleGroup* find_group(const MultisimWorld& world, std::uint32_t id) {
  for (const BubbleGroup& group : world.grouping.groups)
    if (group.id == id) return &group;
  return nullptr;
}

void hand_over_changes(MultisimWorld& world, const std::vector<BubbleChange>& changes,
                       const std::unordered_set<std::uint32_t>& group_ids, std::vector<BubbleHandOver>& hand_overs) {
  const auto record = [&](std::optional<BubbleHandOver> made) {
    if (made) hand_overs.push_back(std::move(*made));
  };
  for (const BubbleChange& change : changes) {
    if (const auto* merged = std::get_if<bubble_change::Merged>(&change)) {
      for (const std::uint32_t giver : merged->from) {
        // A bubble that a group of this step still carries is never absorbed whole: grouping
        // reports its split towards this receiver, which takes the share of the movers.
        if (group_ids.contains(giver)) continue;
        record(hand_over(world, giver, merged->id, hand_over_selection::TakeAll{}));
      }
    } else if (const auto* split = std::get_if<bubble_change::Split>(&change)) {
      const auto giver = world.bubble_map.find(split->id);
      const FrameOrigin frame = giver == world.bubble_map.end() ? FrameOrigin{} : bubble_origin(giver->second);
      const std::vector<Vec3> giver_points = member_positions_in_frame(world, split->id, frame);
      for (const std::uint32_t receiver : split->into) {
        hand_over_selection::TakeNearest nearest;
        nearest.receiver_points = member_positions_in_frame(world, receiver, frame);
        if (const BubbleGroup* group = find_group(world, receiver)) nearest.receiver_members = group->members;
        nearest.giver_points = giver_points;
        record(hand_over(world, split->id, receiver, std::move(nearest)));
      }
    }
  }
}

void run_region_phase(MultisimWorld& world) {
  std::vector<RegionBubble> bubbles;
  bubbles.reserve(world.bubble_map.size());
  for (const auto& [id, bubble] : world.bubble_map) {
    const FrameOrigin origin = bubble_origin(bubble);
    bubbles.push_back({id, origin, bubble.region, member_positions_in_frame(world, id, origin)});
  }
  const std::vector<RegionMove> moves =
      plan_region_moves(*world.floating, bubbles, region_margin(world.options.stream_radius));
  for (const RegionMove& move : moves) {
    const auto bubble = world.bubble_map.find(move.id);
    if (bubble != world.bubble_map.end()) apply_region_move(bubble->second, move, *world.floating);
  }
  setup_bubble(world);
}

}  // namespace

Bubble new_bubble(const WorldOptions& options, FrameOrigin origin, std::shared_ptr<const sim::Region> region) {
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

std::optional<BubbleHandOver> hand_over(MultisimWorld& world, std::uint32_t giver_id, std::uint32_t receiver_id,
                                        const HandOverSelection& selection) {
  auto giver_node = world.bubble_map.extract(giver_id);
  if (giver_node.empty()) return std::nullopt;
  const auto receiver = world.bubble_map.find(receiver_id);
  if (receiver == world.bubble_map.end()) {
    world.bubble_map.insert(std::move(giver_node));
    return std::nullopt;
  }
  Bubble& giver = giver_node.mapped();
  Bubble& to = receiver->second;
  std::optional<sim::RegionRemap> remap;
  if (giver.region && to.region && giver.region != to.region) remap = sim::remap_region(*giver.region, *to.region);
  const Vec3 offset = frame_offset(bubble_origin(giver), bubble_origin(to));
  const bool frame_moved = bubble_origin(giver) != bubble_origin(to);

  BubbleHandOver made;
  made.from = giver_id;
  made.to = receiver_id;
  made.car_ids = hand_over_police_and_cars(giver, to, selection, offset, frame_moved, remap ? &*remap : nullptr);
  made.ped_ids = hand_over_peds(giver, to, selection, offset, frame_moved, remap ? &*remap : nullptr);
  if (std::holds_alternative<hand_over_selection::TakeNearest>(selection)) world.bubble_map.insert(std::move(giver_node));
  return made;
}

PlayerViews build_player_views(const MultisimWorld& world) {
  PlayerViews views;
  const bool floating = floating_frames_on(world);
  for (const BubbleGroup& group : world.grouping.groups) {
    const auto bubble = world.bubble_map.find(group.id);
    const FrameOrigin frame = bubble == world.bubble_map.end() ? FrameOrigin{} : bubble_origin(bubble->second);
    std::vector<PlayerView> list;
    list.reserve(group.members.size());
    for (const std::uint32_t member : group.members) {
      const auto player = world.player_table.find(member);
      if (player == world.player_table.end()) continue;
      const WorldPlayer& record = player->second;
      list.push_back(floating ? view_in_frame(record.client_state, record.state_origin, frame) : record.client_state);
    }
    views.insert_or_assign(group.id, std::move(list));
  }
  return views;
}

StreamCounts update_streams(MultisimWorld& world, const PlayerViews& views) {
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
  world.clock += double(dt);
  WorldStepOutcome outcome;
  outcome.changes = group_bubbles(world.grouping, player_points(world));
  std::unordered_set<std::uint32_t> group_ids;
  for (const BubbleGroup& group : world.grouping.groups) group_ids.insert(group.id);

  make_new_bubbles(world, split_parents_of(outcome.changes));
  setup_bubble(world);
  hand_over_changes(world, outcome.changes, group_ids, outcome.hand_overs);
  std::erase_if(world.bubble_map, [&](const auto& entry) { return !group_ids.contains(entry.first); });
  if (floating_frames_on(world)) run_region_phase(world);

  const PlayerViews views = build_player_views(world);
  outcome.streams = update_streams(world, views);
  const PoliceSummaries summaries = collect_police_inputs(world);
  std::shared_ptr<const RoadBlockList> road_blocks = poll_road_blocks(world);
  run_bubble_jobs(world, {views, summaries, std::move(road_blocks), dt});
  collect_notices(world);
  return outcome;
}

}  // namespace brenvik::multisim
