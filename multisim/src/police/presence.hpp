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

// The units of every presence that may see anyone (posed, not wrecked) and the officers,
// ordered along x, so that a suspect is asked of those within their range of him along x and not
// of every unit and officer of the bubble: with many players in one place each player's question
// reads the few near him. Whether one sees him does not depend on what was asked before, so the
// answer is the walk's.
struct UnitsByX {
  struct Entry {
    float x = 0;
    std::uint32_t presence = 0;  // index in the presence list
    std::uint32_t unit = 0;      // index in its units (its officers in `officers`)
  };
  std::vector<Entry> entries;   // by x; one whose x is not finite is left out (it sees no one)
  std::vector<Entry> officers;  // the same for the officers
};

// Appends one presence per record, in key order.
void collect_police_presence(const PoliceRecords& police, std::vector<PolicePresence>& out);

// Orders the units of `presence` (which the lookup reads by index; rebuild it when they change).
void order_units_by_x(const std::vector<PolicePresence>& presence, UnitsByX& out);

// True when a unit or officer of a player other than `player` sees the suspect; the units
// through `units` (ordered from `presence`), or by a walk of every unit without it. `section`
// holds the section query at the suspect's position once a unit needed it (asked at most once;
// the caller hands it on to the police step).
bool seen_by_other_police(const std::vector<PolicePresence>& presence, const UnitsByX* units, std::uint32_t player,
                          const game::Suspect& suspect, const game::FrameCollision& collision,
                          std::optional<std::optional<std::uint32_t>>& section);
inline bool seen_by_other_police(const std::vector<PolicePresence>& presence, const UnitsByX* units,
                                 std::uint32_t player, const game::Suspect& suspect,
                                 const game::FrameCollision& collision) {
  std::optional<std::optional<std::uint32_t>> section;
  return seen_by_other_police(presence, units, player, suspect, collision, section);
}

}  // namespace brenvik::multisim
