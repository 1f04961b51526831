/*
 * Answers questions about which bubble and frame a player belongs to, and resets a player's
 * police. The lookups build on each other: player to bubble id through the grouping, then id to
 * bubble through the world's map. Either step can find nothing, and callers must handle that.
 */
#include "brenvik/multisim/world_queries.hpp"

#include "brenvik/game/police/reset.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "job_edges.hpp"

namespace brenvik::multisim {

std::optional<std::uint32_t> player_bubble_id(const BubbleGrouping& grouping, std::uint32_t player) {
  const auto found = grouping.previous.find(player);
  if (found == grouping.previous.end()) return std::nullopt;
  return found->second;
}

// The pointer leads into bubble_map itself, so it dangles once that bubble is erased.
const Bubble* bubble_by_id(const MultisimWorld& world, std::uint32_t bubble) {
  const auto found = world.bubble_map.find(bubble);
  return found == world.bubble_map.end() ? nullptr : &found->second;
}

Bubble* bubble_by_id(MultisimWorld& world, std::uint32_t bubble) {
  const auto found = world.bubble_map.find(bubble);
  return found == world.bubble_map.end() ? nullptr : &found->second;
}

const WorldPlayer* player_record(const MultisimWorld& world, std::uint32_t player) {
  const auto found = world.player_table.find(player);
  return found == world.player_table.end() ? nullptr : &found->second;
}

// Tries the bubble's origin first, then the player's own world position snapped to the frame grid,
// then the default origin. Without floating frames the default applies at once.
FrameOrigin player_frame_origin(const MultisimWorld& world, std::uint32_t player) {
  if (!floating_frames_on(world)) return {};
  // An id from the grouping may have no bubble in the map; the search then goes on to the player's
  // record.
  if (const auto bubble_id = player_bubble_id(world.grouping, player))
    if (const Bubble* bubble = bubble_by_id(world, *bubble_id)) return bubble_origin(*bubble);
  if (const WorldPlayer* record = player_record(world, player)) {
    const Vec3& at = record->world_state.position;
    return {snap_to_frame_grid(at.x), snap_to_frame_grid(at.z)};
  }
  return {};
}

// For an unknown bubble the position comes back unchanged, in world coordinates, with no sign to
// the caller.
Vec3 to_bubble_frame(const MultisimWorld& world, std::uint32_t bubble, const Vec3& world_position) {
  const Bubble* found = bubble_by_id(world, bubble);
  return found ? world_to_frame(world, *found, world_position) : world_position;
}

void reset_player_police(MultisimWorld& world, std::uint32_t player) {
  const auto bubble_id = player_bubble_id(world.grouping, player);
  Bubble* bubble = bubble_id ? bubble_by_id(world, *bubble_id) : nullptr;
  // The reset works on the bubble's traffic as well as the police record, so without traffic
  // nothing is reset.
  if (!bubble || !bubble->traffic) return;
  const auto record = bubble->police.find(player);
  if (record == bubble->police.end()) return;
  game::police_reset(record->second.state, bubble->traffic->traffic, record->second.combat);
}

}  // namespace brenvik::multisim
