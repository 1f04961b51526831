#pragma once
// What a combat step reports: a kind number and the payload of that kind. Kinds 0 and 1 are one
// event, the hit on a solid body, numbered by the body's stored kind; kind 9 carries kind 8's
// payload; kinds 20, 25, 26 and 27 carry a point only. The owner moves the queue out after
// every step.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "brenvik/game/combat/weapon/weapon_def.hpp"
#include "brenvik/game/world/vec3.hpp"

namespace brenvik::game {

namespace combat_event {
inline constexpr std::uint32_t body_hit = 0;  // or 1, the body's stored kind
inline constexpr std::uint32_t shot = 2;
inline constexpr std::uint32_t reload_begun = 4;
inline constexpr std::uint32_t reload_finished = 7;
inline constexpr std::uint32_t world_impact = 8;
inline constexpr std::uint32_t world_impact_b = 9;
inline constexpr std::uint32_t hit = 10;
inline constexpr std::uint32_t killed = 11;
inline constexpr std::uint32_t player_health = 12;
inline constexpr std::uint32_t player_killed_by = 13;
inline constexpr std::uint32_t weapon_let_go = 14;
inline constexpr std::uint32_t pickup_appeared = 17;
inline constexpr std::uint32_t focus_npc_down = 19;
inline constexpr std::uint32_t player_blow = 23;
inline constexpr std::uint32_t bark = 24;
}  // namespace combat_event

struct BodyHitEvent {
  std::uint32_t body = 0;
  std::array<std::uint8_t, 16> tag{};
  std::uint32_t shooter = 0;
  Vec3 point, normal, direction;
  bool impact = false;
};
struct ShotEvent {
  std::uint32_t shooter = 0;
  Vec3 origin, direction;
  WeaponIndex weapon = 0;
};
struct NpcWeaponEvent {  // reload begun and finished, weapon let go
  std::uint32_t npc = 0;
  WeaponIndex weapon = 0;
};
struct WorldImpactEvent {
  std::uint32_t shooter = 0;
  Vec3 point, normal;
  std::uint16_t surface = 0;
  std::uint8_t surface_class = 0;
};
struct HitEvent {
  std::uint32_t target = 0, attacker = 0;
  float amount = 0;
  Vec3 point, direction;
  std::uint8_t part = 0;
};
struct KilledEvent {
  std::uint32_t target = 0, attacker = 0;
  std::uint8_t part = 0;
};
struct PlayerHealthEvent {
  float health = 0;
};
struct PlayerKilledEvent {
  std::uint32_t attacker = 0;
};
struct PickupAppearedEvent {
  std::uint32_t npc = 0, pickup = 0;
  WeaponIndex weapon = 0;
};
struct FocusDownEvent {
  std::uint32_t npc = 0;
  std::uint8_t flag = 1;
};
struct PlayerBlowEvent {
  std::optional<WeaponIndex> blow_weapon;
  std::uint32_t npc = 0;
  std::uint32_t zero = 0;
  float damage = 0;
};
struct BarkEvent {
  std::uint32_t npc = 0;
  std::uint8_t code = 0;
};
struct PointEvent {  // kinds 20, 25, 26, 27
  Vec3 point;
};

using CombatEventPayload =
    std::variant<BodyHitEvent, ShotEvent, NpcWeaponEvent, WorldImpactEvent, HitEvent, KilledEvent, PlayerHealthEvent,
                 PlayerKilledEvent, PickupAppearedEvent, FocusDownEvent, PlayerBlowEvent, BarkEvent, PointEvent>;

struct CombatEvent {
  std::uint32_t kind = 0;
  CombatEventPayload payload;
};

// True for the kinds whose one point moves with the bubble's frame: 0, 1, 2, 8, 9, 10, 20, 25,
// 26 and 27.
bool combat_event_moves_with_frame(std::uint32_t kind);
// Subtracts the frame offset from the event's one moving point (the shot's origin, the other
// kinds' point); every other field, and every other kind, stays as it was.
void shift_combat_event(CombatEvent& event, const Vec3& offset);

}  // namespace brenvik::game
