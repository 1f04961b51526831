#pragma once
// Allies: armed NPCs with ally slot 0 who fight on the player's side. Each step an ally picks the
// nearest hostile NPC it can see, shoots at it, follows the move its owner gives it, and steps
// aside when a friend stands in its line of fire.

#include <cstddef>
#include <optional>
#include <span>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"
#include "brenvik/game/world/frame_collision.hpp"

namespace brenvik::game {

// The index of the nearest alive, unfrozen, fighting side-1 NPC within the ally's sight range
// whose head the ally sees from its eye, or none.
std::optional<std::size_t> nearest_visible_hostile(std::span<const ArmedNpc> npcs, std::size_t ally,
                                                   const FrameCollision& collision);

// How an ally sees a hostile NPC.
TargetView view_of_npc(const ArmedNpc& npc);

// Starts, holds or ends the ally's side-step out of a friend's line of fire: side 2 then side 6
// when free and on ground, back to the other side once the target is gone.
void ally_sidestep(ArmedNpc& ally, bool has_target, bool standing, const FrameCollision& collision);

// Plays the ally's slide; true while it is still in play (the controls are then final).
bool ally_action_step(ArmedNpc& ally, const FrameCollision& collision, float dt, NpcControls& out);

// One step of an ally: its clocks and state, its memory of the target, the side-step, aiming
// and firing at the target, and the move its owner asks for (`move` with `speed` 0..1, `run`).
void ally_step(NpcControls& out, ArmedNpc& ally, const std::optional<TargetView>& view, const Vec3& move, float speed,
               bool run, const FrameCollision& collision, core::XorShift64Star& rng, float dt);

}  // namespace brenvik::game
