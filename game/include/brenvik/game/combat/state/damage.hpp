#pragma once
// One hit on a character of a combat state: a body of another owner (which only gets the
// event), an armed NPC or the player view (id 0). Health changes through the health block's
// rule; everything is reported as combat events.

#include <cstdint>

#include "brenvik/game/combat/state/combat_state.hpp"

namespace brenvik::game {

// The attacker id the shared world passes for a hit dealt by another player.
inline constexpr std::uint32_t other_player_attacker = 0xEFFFFFFE;

// Applies a hit of `amount` on body part `part` (0 head .. 6 right leg) at `point`, travelling
// along the unit `direction` from the attacker towards the target. Hits with an amount that is
// not a finite number above 0, on ids that name nothing, or on characters that are down,
// invulnerable or within their recover delay are dropped without an event.
void damage_npc(CombatState& state, std::uint32_t target, std::uint32_t attacker, std::uint8_t part, float amount,
                const Vec3& point, const Vec3& direction);

}  // namespace brenvik::game
