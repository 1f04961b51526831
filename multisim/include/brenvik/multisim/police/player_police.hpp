#pragma once
// Every player has, in the bubble that simulates him, a police of his own: its police state
// (heat, pursuit, units, officers, road blocks) and a combat state in which that player's officers
// on foot are the armed characters and id 0 is the player. Police never mix between players:
// each player is chased only by his own, although the police of others can see him and tell his.
//
// The network server queues reports and hits for a player between steps; the world step moves
// them into his record (positions in the bubble's frame), the bubble job's police update acts on
// them, and the notices it leaves are taken out by the world step for the server.

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/world/vec3.hpp"
#include "brenvik/multisim/police/police_io.hpp"
#include "brenvik/sim/grid/group_grid.hpp"

namespace brenvik::sim {
struct CarClips;
}

namespace brenvik::multisim {

// The in-car state before the first update has seen the player.
inline constexpr std::uint8_t in_car_unknown = 2;

struct PlayerPolice {
  game::PoliceState state;
  std::optional<std::uint64_t> road_block_revision;  // of the road blocks last merged into `state`
  game::CombatState combat;
  std::vector<PlayerReport> reports;  // not yet handled
  std::vector<NpcHit> npc_hits;       // not yet applied
  std::vector<PoliceNotice> notices;  // taken by the world step after the jobs
  bool arrest_notice_sent = false;    // for the current arrest
  float arrest_timer = 0;             // seconds since the arrest notice
  // Per character of `combat`, its shots so far, wrapping at 256; the network server sees a new
  // shot as a changed counter. Characters gone from `combat` are dropped after each update.
  std::unordered_map<std::uint32_t, std::uint8_t> shots_fired;
  std::uint8_t last_heat = 0;     // of the last heat notice
  std::uint8_t last_pursuit = 0;  // of the last heat notice
  std::uint8_t last_in_car = in_car_unknown;
};

// The combat state's parameters and the mark its seed takes from the police seed.
inline constexpr game::CombatConfig police_combat_config{1.0f, 22.0f, 45.0f, 1};
inline constexpr std::uint64_t combat_seed_mark = 0x5EED;

// A new record: the police state (on or off, its witness mode, the seed) at the frame origin,
// and the combat state seeded with seed ^ 0x5EED holding a copy of the officers' car clips.
PlayerPolice new_player_police(bool police_on, bool witnesses, std::uint64_t seed, sim::FrameOrigin origin,
                               const sim::CarClips& officer_car_clips);

}  // namespace brenvik::multisim
