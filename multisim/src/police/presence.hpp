#pragma once
// The police presence of each player's record at the start of an update, and whether the police
// of the other players see a player: the update takes the lists once, before any player's police
// step moves them.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/suspect.hpp"
#include "brenvik/game/world/frame_collision.hpp"
#include "brenvik/multisim/police/player_police.hpp"

namespace brenvik::multisim {

struct OfficerSighting {
  Vec3 position;
  float heading = 0;  // radians, 0 facing +z
};

struct PolicePresence {
  std::uint32_t player = 0;
  std::vector<game::PoliceUnit> units;     // copies, in unit order
  std::vector<OfficerSighting> officers;   // alive, not Dead and not at a car, in list order
};

inline constexpr float other_police_car_range = 80.0f;
inline constexpr float other_police_officer_range = 20.0f;

// Appends one presence per record, in key order.
void collect_police_presence(const PoliceRecords& police, std::vector<PolicePresence>& out);

// True when a unit or officer of a player other than `player` sees the suspect.
bool seen_by_other_police(const std::vector<PolicePresence>& presence, std::uint32_t player,
                          const game::Suspect& suspect, const game::FrameCollision& collision);

}  // namespace brenvik::multisim
