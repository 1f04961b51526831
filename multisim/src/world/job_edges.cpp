/*
 * Moves player and police data into the bubble jobs and back out of them. Going in, queued reports
 * and hits leave the player table for the police record of the player's bubble, with positions
 * made relative to that bubble's origin. Coming out, notices are gathered into one world list and
 * their places are turned back into world metres. The road-block loader is polled here too, and
 * its state in the world advances with the answer.
 */
#include "job_edges.hpp"

#include <utility>
#include <variant>

#include "brenvik/multisim/world_queries.hpp"

namespace brenvik::multisim {
namespace {

PoliceSummary summary_of(const WorldPlayer& player) {
  PoliceSummary summary;
  summary.car_model = player.car_model;
  // Without a car model the colour is set to 0, so a value left over in the player's entry does
  // not reach the summary.
  summary.car_color = player.car_model ? player.car_color : 0;
  summary.weapon = player.weapon;
  summary.health = player.health;
  summary.foot_facing = player.foot_facing;
  summary.present = player.present;
  summary.foot_flag = player.foot_flag;
  summary.crouching = player.crouching;
  summary.zone_class = player.zone_class;
  return summary;
}

// The report's one position (a shot's origin, an offence's place) in the bubble's frame; a shot's
// direction stays as it is.
PlayerReport report_in_frame(const MultisimWorld& world, const Bubble& bubble, PlayerReport report) {
  if (auto* shot = std::get_if<player_report::Shot>(&report)) shot->origin = world_to_frame(world, bubble, shot->origin);
  else {
    // Any report that is not a shot must be an offence; a third kind would make this std::get
    // throw.
    auto& offence = std::get<player_report::Offence>(report);
    offence.place = world_to_frame(world, bubble, offence.place);
  }
  return report;
}

}  // namespace

Vec3 world_to_frame(const MultisimWorld& world, const Bubble& bubble, const Vec3& position) {
  if (!floating_frames_on(world)) return position;
  // Subtracting in double rounds only once, at the end: 5003.5 with an origin of 5000 gives 3.5.
  return {static_cast<float>(double(position.x) - double(bubble.origin_x)), position.y,
          static_cast<float>(double(position.z) - double(bubble.origin_z))};
}

Vec3 frame_to_world(const MultisimWorld& world, const Bubble& bubble, const Vec3& position) {
  return floating_frames_on(world) ? bubble_to_world(position, bubble_origin(bubble)) : position;
}

PoliceSummaries collect_police_inputs(MultisimWorld& world) {
  PoliceSummaries summaries;
  for (auto& [id, player] : world.player_table) {
    // Every player gets a summary, even one without a bubble. The table is walked in ascending id,
    // so the end is the right hint.
    summaries.emplace_hint(summaries.end(), id, summary_of(player));
    // The queues are taken whatever becomes of them, so that they never outlive a step.
    std::vector<PlayerReport> reports = std::exchange(player.reports, {});
    std::vector<NpcHit> hits = std::exchange(player.items, {});
    const auto bubble_id = player_bubble_id(world.grouping, id);
    Bubble* bubble = bubble_id ? bubble_by_id(world, *bubble_id) : nullptr;
    if (!bubble) continue;
    const auto record = bubble->police.find(id);
    if (record == bubble->police.end()) continue;
    PlayerPolice& police = record->second;
    for (PlayerReport& report : reports) police.reports.push_back(report_in_frame(world, *bubble, std::move(report)));
    for (NpcHit& hit : hits) {
      hit.from = world_to_frame(world, *bubble, hit.from);
      police.npc_hits.push_back(hit);
    }
  }
  return summaries;
}

std::shared_ptr<const RoadBlockList> poll_road_blocks(MultisimWorld& world) {
  if (auto* loading = std::get_if<road_block_source::Loading>(&world.road_blocks)) {
    RoadBlockPoll poll = loading->receiver.poll();
    // Assigning to `world.road_blocks` destroys the state `loading` points to, so the reply was
    // taken into a local first and `loading` must not be used afterwards. With any other reply the
    // loader stays in place for the next poll.
    if (poll.state == RoadBlockReplyState::arrived) world.road_blocks = road_block_source::Ready{std::move(poll.list)};
    else if (poll.state == RoadBlockReplyState::disconnected) world.road_blocks = road_block_source::Off{};
  }
  // The state is looked at afresh, so a list that arrived just now is returned by this same call.
  const auto* ready = std::get_if<road_block_source::Ready>(&world.road_blocks);
  return ready ? ready->list : nullptr;
}

void collect_notices(MultisimWorld& world) {
  for (auto& [bubble_id, bubble] : world.bubble_map)
    for (auto& [player, police] : bubble.police) {
      for (PoliceNotice& notice : police.notices) {
        // This uses the bubble's present origin, so it must run before the frame moves away from
        // the one the place was written in.
        if (auto* placed = std::get_if<police_notice::PlacedCue>(&notice))
          placed->place = frame_to_world(world, bubble, placed->place);
        world.notices.push_back({player, std::move(notice)});
      }
      // The moved-from notices still occupy the list and would be gathered again by the next call.
      police.notices.clear();
    }
}

}  // namespace brenvik::multisim
