#pragma once
// Where an alerted scripted NPC goes next on its route, by its behaviour code: the cover nearest
// to the threat or farthest from it, a random point, another route through a junction, the exit
// or the end; and at which covers it stops on the way.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/combat/scripted/context.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"

namespace brenvik::game {

struct CoverCandidate {
  std::size_t step = 0;
  float at = 0;
};

// The Cover steps of the route, in step order, that the NPC may use against the threat point:
// not taken by another NPC; one with a facing only for an armed NPC more than 4 m from the threat
// whose facing points within 30 degrees of the threat.
std::vector<CoverCandidate> cover_candidates(const ArmedNpc& npc, const Route& route, const Vec3& threat,
                                             const ScriptContext& context);

// The usable junction onto an open route with room whose tier is the highest above the route's
// (up) or the lowest below it; equal tiers go to the fuller target, then to the earlier link.
std::optional<std::size_t> tier_junction(const Route& route, const ScriptContext& context, bool up);

// Whether the NPC stops at this cover on its way: its behaviour's own reason, a stop wait at the
// cover with time left, or a hold condition at the cover's parameter that holds.
bool should_stop(const ArmedNpc& npc, const Route& route, std::size_t cover, float at, std::uint32_t player_health_pct,
                 const ScriptContext& context);

// Writes the NPC's goal for its behaviour code (codes 16 and 31 may rewrite `beh`).
void choose_goal(ArmedNpc& npc, const Route& route, const Vec3& threat, std::uint32_t player_health_pct,
                 const ScriptContext& context, core::XorShift64Star& rng);

}  // namespace brenvik::game
