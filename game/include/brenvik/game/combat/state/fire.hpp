#pragma once
// One shot of an armed character through the world, the solid bodies and the characters of a
// combat state: the events that describe it, the damage it deals, the NPCs it provokes and the
// noise it makes; and whether the player's weapon can be seen.

#include <cstdint>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// False without a weapon; true for any weapon but a handgun, and for a handgun only while the
// view's flag 3 is clear.
bool shows_weapon(const PlayerView& view);

// Resolves a shot of `shooter` (0 the player) with `weapon` from `origin` along the unit
// `direction`: queues the shot, the hits on pass-through triangles nearest first and the
// outcome (a character hit through damage_npc, a solid body, the world, or nothing), provokes
// the unscripted NPCs within the tuning's fire distance and makes the shot heard.
void npc_fire(CombatState& state, std::uint32_t shooter, WeaponIndex weapon, const Vec3& origin, const Vec3& direction,
              const FrameCollision& collision);

}  // namespace brenvik::game
