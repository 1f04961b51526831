#pragma once
// The decisions of an armed character: how a plain or scripted NPC reacts to being shot at or
// hit.

#include "brenvik/core/rng.hpp"
#include "brenvik/game/combat/state/armed_npc.hpp"

namespace brenvik::game {

// The NPC was shot at or hit. An NPC under an Approach or GoTo order keeps to it; a scripted NPC
// that is alive becomes alerted for at least 30 s times its gain; a plain NPC reacts only while
// Idle and alive: an engaged side-2 NPC stays, another side-2 NPC flees for 4 to 8 s, any other
// becomes Alerted for a random time between its alert bounds.
void provoke_npc(ArmedNpc& npc, core::XorShift64Star& rng);

}  // namespace brenvik::game
