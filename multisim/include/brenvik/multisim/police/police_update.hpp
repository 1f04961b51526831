#pragma once
// The police update of one bubble, run by its bubble job after the traffic and pedestrians have
// been stepped: the records follow the bubble's players (leavers disbanded, joiners made), hits
// on police characters are applied, and then player by player his state goes into his combat
// state and police step, his reports become shots and offences, the arrest runs to Busted, the
// police events are logged and his notices queued. It also refills the bubble's marks of the
// police cars in action.
//
// The update reads only what it is given: the bubble's simulations, the players as their police
// read them and the step's shared inputs; it knows nothing of the world's own records.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "brenvik/game/police/suspect.hpp"
#include "brenvik/game/world/frame_collision.hpp"
#include "brenvik/game/world/sim_types.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/sim/grid/group_grid.hpp"

namespace brenvik::sim {
struct CarClips;
struct PedSim;
struct RoadBlockGroup;
struct TrafficSim;
}  // namespace brenvik::sim

namespace brenvik::multisim {

// A player of the bubble as his police read him, in the bubble's frame.
struct PolicePlayer {
  std::uint32_t player_id = 0;
  Vec3 position;
  Vec3 velocity;
  bool in_car = false;
  Vec3 car_facing;                          // x and z, while in a car
  std::optional<game::PoliceCamera> aim;    // while aiming: the camera and its look direction
};

// What the world keeps of a player for his police; a player without one is read with these
// defaults (on foot facing +z, full health, present).
struct PoliceSummary {
  std::optional<std::string> car_model;  // of the car he drives
  std::uint32_t car_color = 0;
  std::optional<std::uint16_t> weapon;   // the weapon of his shots
  float health = 100.0f;                 // 100 = full
  Vec3 foot_facing{0, 0, 1};             // x and z used
  std::uint8_t present = 1;              // can be seen and targeted
  std::uint8_t foot_flag = 0;            // on foot: does something that makes the police act
  std::uint8_t crouching = 0;
  std::uint8_t zone_class = 0;           // which of the two zone classes applies to him
};

using PoliceSummaries = std::map<std::uint32_t, PoliceSummary>;

// The road blocks of the bubble's frame, with the revision that tells a changed list.
struct PoliceRoadBlocks {
  std::uint64_t revision = 0;
  std::span<const sim::RoadBlockGroup> groups;
};

// The step's inputs the update reads, shared by every bubble job.
struct PoliceContext {
  const game::FrameCollision& collision;
  std::span<const PolicePlayer> players;  // the bubble's, in view order
  const PoliceSummaries& summaries;
  std::span<const std::string> car_models;  // the car table's model names, in row order
  bool police_on = true;
  bool witnesses = true;  // the second police switch
  const sim::CarClips& officer_car_clips;
  std::optional<PoliceRoadBlocks> road_blocks;  // none while not loaded
  float dt = 0;
  sim::FrameOrigin origin;  // the bubble's frame origin, world metres
};

// The attacker id of a hit by a player other than the record's own, and the offence its kill
// makes for the killer.
inline constexpr std::uint32_t other_player_attacker_id = 0xEFFFFFFE;
inline constexpr std::uint8_t officer_killed_offence = 15;

// The hits queued in each record (in key order), applied to its combat state: attacker 0 for its
// own player, other_player_attacker_id for anyone else. A kill by another player who has a record
// in the bubble appends an offence of kind 15 at the shot's origin to his reports.
void apply_police_hits(PoliceRecords& police);

// Brings the records in line with the players and runs each player's police for dt.
void update_bubble_police(PoliceRecords& police, sim::TrafficSim& traffic, sim::PedSim* peds,
                          const std::unordered_map<std::uint32_t, std::uint32_t>& hit_owners, PoliceMarks& marks,
                          const PoliceContext& context);

}  // namespace brenvik::multisim
