/*
 * Stores the latest motion of each player and reads positions back for a group. A motion is kept
 * twice, as the client sent it with its frame origin and converted to world coordinates, so
 * readers can use whichever frame they need. Refused motions are counted and change no record.
 */
#include <algorithm>

#include "brenvik/multisim/world.hpp"
#include "world_log.hpp"

namespace brenvik::multisim {
namespace {

// Refusals are warned at most once a second of world clock.
constexpr double refusal_warning_period = 1.0;

void warn_refused(MultisimWorld& world, std::uint32_t player_id) {
  ++world.refused_motions;
  // The count above rises even when the warning is withheld. After a warning at 10.0, a refusal at
  // 10.4 is silent and one at 11.0 warns again.
  if (world.refusal_warned_at && world.clock - *world.refusal_warned_at < refusal_warning_period) return;
  world.refusal_warned_at = world.clock;
  world_log().warn("multisim: player {}: motion refused (not finite or beyond {} m); {} refused so far", player_id,
                   motion_coordinate_limit, world.refused_motions);
}

}  // namespace

void set_player_state(MultisimWorld& world, std::uint32_t player_id, PlayerMotion motion, FrameOrigin origin) {
  if (!motion_acceptable(motion)) {
    warn_refused(world, player_id);
    return;
  }
  // The id passed in replaces whatever id the motion carried, so the record and its key agree.
  motion.player_id = player_id;
  // Without floating frames both copies stay equal; with them only the position and, if present,
  // the camera position are shifted.
  PlayerMotion in_world = motion;
  if (floating_frames_on(world)) {
    in_world.position = bubble_to_world(motion.position, origin);
    if (motion.has_camera) in_world.camera_position = bubble_to_world(motion.camera_position, origin);
  }
  // Only the motion and its origin are the network server's to rewrite; anything else the record
  // gains stays as it is.
  WorldPlayer& player = world.player_table[player_id];
  player.state_origin = origin;
  player.client_state = std::move(motion);
  player.world_state = std::move(in_world);
}

void remove_player(MultisimWorld& world, std::uint32_t player_id) { world.player_table.erase(player_id); }

// An unknown group gives an empty list. Members without a record are skipped, so the result can be
// shorter than the member list and its indexes need not match.
std::vector<Vec3> member_positions_in_frame(const MultisimWorld& world, std::uint32_t group_id, FrameOrigin frame) {
  std::vector<Vec3> positions;
  const auto& groups = world.grouping.groups;
  const auto group = std::find_if(groups.begin(), groups.end(), [&](const BubbleGroup& g) { return g.id == group_id; });
  if (group == groups.end()) return positions;
  const bool floating = floating_frames_on(world);
  for (const std::uint32_t member : group->members) {
    const auto player = world.player_table.find(member);
    if (player == world.player_table.end()) continue;
    // The client's position is relative to state_origin, so the conversion needs that origin as
    // well as the target frame.
    const Vec3 p = player->second.client_state.position;
    positions.push_back(floating ? player_to_bubble_frame(p, player->second.state_origin, frame) : p);
  }
  return positions;
}

}  // namespace brenvik::multisim
