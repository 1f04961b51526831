#pragma once
// What the network server asks of the shared world and feeds it between steps: a player's
// bubble, record and frame, positions moved into a bubble's frame, the reports and hits of its
// clients queued for the police and combat of the next step, a player's police reset, and the
// view of a player's officers on foot that it replicates to clients. None of them fails: an
// unknown player or bubble makes a query answer none (or its stated default) and a queueing
// operation do nothing.
//
// The queues take what clients send, so they refuse what the world could not use and are
// bounded between steps: an offence kind above 15, and a shot, hit or pedestrian hit with a
// value that is not finite, is refused; at most 64 reports and 64 hits per player and 64
// pedestrian hits per bubble are kept until the next step, the rest dropped. Refusals and drops
// are counted in the world's `queue_drops` and warned at most once a second of world clock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/multisim/police/ped_events.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

// Entries kept between steps: reports and hits per player, pedestrian hits per bubble.
inline constexpr std::size_t queued_reports_limit = 64;
inline constexpr std::size_t queued_hits_limit = 64;
inline constexpr std::size_t queued_ped_hits_limit = 64;

// The highest offence kind.
inline constexpr std::uint8_t last_offence_kind = 15;

// The player's bubble of the last grouping.
std::optional<std::uint32_t> player_bubble_id(const BubbleGrouping& grouping, std::uint32_t player);

const Bubble* bubble_by_id(const MultisimWorld& world, std::uint32_t bubble);
Bubble* bubble_by_id(MultisimWorld& world, std::uint32_t bubble);

// The player's record: what the server wrote and queued, his last motion with its origin, and
// the same motion in world metres (`world_state`).
const WorldPlayer* player_record(const MultisimWorld& world, std::uint32_t player);

// The origin of the player's frame: (0, 0) without floating frames; his bubble's when he has one;
// else his world position snapped to the 2048 m grid (halves away from zero, in range); else
// (0, 0).
FrameOrigin player_frame_origin(const MultisimWorld& world, std::uint32_t player);

// A world position in the bubble's frame (the difference taken in double precision); unchanged
// without floating frames or for an unknown bubble.
Vec3 to_bubble_frame(const MultisimWorld& world, std::uint32_t bubble, const Vec3& world_position);

// Queues a report about the player, its position in world metres, for his police in the next
// step.
void player_queue_event(MultisimWorld& world, std::uint32_t player, const PlayerReport& report);

// Queues a hit on a police character of the player's record (`player` is the record's owner, the
// hit's `shooter` who fired), `from` in world metres.
void player_queue_item(MultisimWorld& world, std::uint32_t player, const NpcHit& hit);

// Queues a player's hit on a pedestrian of the bubble: a hit event (kind 10) whose target is the
// pedestrian's id plus `hit_owner_base` and whose `from` is in the bubble's frame; the player
// becomes the pedestrian's hit owner (the last hit of a step wins). Other kinds are ignored, a
// hit on a target below that base is refused.
void bubble_push_input(MultisimWorld& world, std::uint32_t bubble, const game::CombatEvent& event,
                       std::uint32_t player);

// The player's police in his bubble calm down: heat, cooldowns, pursuit and arrest cleared, the
// active units sent away. Nothing without a bubble, record or traffic.
void reset_player_police(MultisimWorld& world, std::uint32_t player);

// One officer on foot of a player's police, as the server replicates it.
struct PoliceOfficerView {
  std::string model;
  std::optional<Vec3> aim;  // while alive with the weapon up: from the eye towards the player's aim point
  std::optional<std::uint16_t> weapon;
  std::uint32_t npc = 0;
  Vec3 position;  // bubble frame
  float heading = 0;
  Vec3 velocity;
  std::uint8_t crouching = 0;
  std::uint8_t alive = 0;
  std::uint8_t shots = 0;        // grows by one, wrapping, with each shot
  std::uint8_t health_tier = 0;  // 0 above 50 per cent, 1 above 20, else 2
  bool operator==(const PoliceOfficerView&) const = default;
};

// The eye above an officer's position, and the health tiers (per cent, from below).
inline constexpr float officer_eye_height = 1.4f;
inline constexpr int health_tier_one = 21;
inline constexpr int health_tier_zero = 51;

// One view per officer on foot of the record whose character is in its combat state, in list
// order.
std::vector<PoliceOfficerView> police_units_view(const PlayerPolice& police);

}  // namespace brenvik::multisim
