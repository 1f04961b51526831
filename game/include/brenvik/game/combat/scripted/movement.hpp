#pragma once
// How a scripted NPC moves on its route: walking to a point, following the route toward a
// parameter, changing onto another route at a junction, and the alerted movement from goal to
// goal with its covers.

#include <cstdint>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/combat/scripted/context.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"

namespace brenvik::game {

// The stick length at which the body walks at its walk speed: w + (1 - w) x b of the body's dead
// zone w and run threshold b, clamped to 0..1.
float walk_factor(const CharacterState& body);

// The reach in metres along the route of a gait for steps and junctions.
float gait_reach(std::uint8_t gait);

// Walks toward (x, z) unless within 0.3 m; gait 0 in every case.
void walk_toward(ArmedNpc& npc, float x, float z, NpcControls& out);

// Follows the route toward parameter `target` at most at gait `most` (the route's own gait
// at least 1, at most 2 on stairs): the cursor is pushed ahead of the NPC (`steer`) or led
// (`wrap` walks on round a loop), and the NPC steers to the cursor's point.
void move_along(ArmedNpc& npc, Route& route, float target, std::uint8_t most, bool wrap, bool steer,
                NpcControls& out);

// The NPC's route becomes a copy of `target` entered at the link's target parameter, keeping
// its direction, on the first free lateral lane among the mates; goal, hold and stop wait clear.
void take_junction(ArmedNpc& npc, Route& route, const Route& target, const RouteJunction& link,
                   const ScriptContext& context);

// One step of the alerted movement: the junction hand-over, the goal choice, arrival and gait,
// covers with their hiding and peeking, and firing on the move. `previous_gait` is the gait of
// the last step; `threat` is where the NPC last heard its target (or its position).
void advance_on_route(ArmedNpc& npc, Route& route, const TargetView& view, const ScriptSense& sense, bool sees,
                      bool ready, const Vec3& eye, std::uint8_t previous_gait, const ScriptContext& context,
                      core::XorShift64Star& rng, float dt, NpcControls& out);

// One step of the routine at rest for the NPC's attitude: holds, waits, facings, actions at
// rest, junctions at rest and the patrol of the attitude's stretch.
void route_routine(ArmedNpc& npc, Route& route, std::uint32_t player_health_pct, std::uint8_t previous_gait,
                   const ScriptContext& context, core::XorShift64Star& rng, float dt, NpcControls& out);

}  // namespace brenvik::game
