#pragma once
// What passes between the world and a player's police, kept apart from the police's own state so
// that the world's records can hold it cheaply: the reports and hits the network server queues
// for a player, the notices his police leave for him, the marks of the police cars in action, and
// the bubble's map of records (a record is declared here, defined in player_police.hpp).

#include <cstdint>
#include <map>
#include <unordered_map>
#include <variant>

#include "brenvik/game/traffic/decide/car_id.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::multisim {

using game::Vec3;

namespace player_report {
// The player fired a shot from `origin` along `direction` (never shifted between frames).
struct Shot {
  Vec3 origin;
  Vec3 direction;
  bool operator==(const Shot&) const = default;
};
// The player committed an offence of `kind` (0 to 15; only 8 to 15 raise heat) at `place`.
struct Offence {
  std::uint8_t kind = 0;
  Vec3 place;
  bool operator==(const Offence&) const = default;
};
}  // namespace player_report

// A report about a player, in the bubble's frame once it is in his record.
using PlayerReport = std::variant<player_report::Shot, player_report::Offence>;

// A hit that a player scored on a character of this record's combat state.
struct NpcHit {
  std::uint32_t npc = 0;
  std::uint32_t shooter = 0;  // the player who fired
  float damage = 0;
  Vec3 from;       // where the shot came from, in the bubble's frame
  Vec3 direction;  // of the blow; compared with the character's heading, never shifted
  std::uint8_t part = 0;  // the hit flag (body part), handed on as it came
  bool operator==(const NpcHit&) const = default;
};

// The notices for the player; the variant's index is the notice kind the network server sees.
namespace police_notice {
struct Cue {  // 0: a police radio clip
  std::uint32_t a = 0, b = 0;
  bool operator==(const Cue&) const = default;
};
struct PlacedCue {  // 1: an officer's line at a place in the bubble's frame
  std::uint32_t a = 0, b = 0;
  Vec3 place;
  bool operator==(const PlacedCue&) const = default;
};
struct PlayerHit {  // 2: one of his police characters hit the player
  float damage = 0;
  bool operator==(const PlayerHit&) const = default;
};
struct Arresting {  // 3: the player is being arrested
  bool from_behind = false;
  bool operator==(const Arresting&) const = default;
};
struct Busted {  // 4
  bool operator==(const Busted&) const = default;
};
struct HeatChanged {  // 5: the rounded heat (0 to 100) or the pursuit flag changed
  std::uint8_t heat = 0;
  std::uint8_t pursuit = 0;
  bool operator==(const HeatChanged&) const = default;
};
}  // namespace police_notice

using PoliceNotice = std::variant<police_notice::Cue, police_notice::PlacedCue, police_notice::PlayerHit,
                                  police_notice::Arresting, police_notice::Busted, police_notice::HeatChanged>;

inline std::uint8_t notice_kind(const PoliceNotice& notice) { return static_cast<std::uint8_t>(notice.index()); }

// A police car in action in the last update, and whether it chases.
struct PoliceMark {
  std::uint8_t in_action = 1;
  std::uint8_t chasing = 0;
  bool operator==(const PoliceMark&) const = default;
};
using PoliceMarks = std::unordered_map<game::CarId, PoliceMark>;

// The owners of pedestrian hits are kept under the pedestrian's id plus this base.
inline constexpr std::uint32_t hit_owner_base = 0x40000000;

// One player's police in his bubble (player_police.hpp), and the bubble's records by player id
// (the update and the hand-over walk them in key order).
struct PlayerPolice;
using PoliceRecords = std::map<std::uint32_t, PlayerPolice>;

}  // namespace brenvik::multisim
