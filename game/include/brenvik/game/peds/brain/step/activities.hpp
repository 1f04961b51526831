#pragma once
// The handlers of a pedestrian on its feet that is neither crossing a road nor falling: walking,
// pauses, watching, going to look at a scene, the walk back to the pavement, getting unstuck,
// keeping away, fleeing, cowering, hands up, stepping out of a car's way, and the commanded
// GoTo and Hold.

#include "brenvik/game/peds/brain/step/brain.hpp"

namespace brenvik::game {

HandlerEnd handle_walk(const BrainCall& call);
HandlerEnd handle_idle(const BrainCall& call);
HandlerEnd handle_blocked(const BrainCall& call);
HandlerEnd handle_watch(const BrainCall& call);
HandlerEnd handle_curious(const BrainCall& call);
HandlerEnd handle_to_pavement(const BrainCall& call);
HandlerEnd handle_unstick(const BrainCall& call);
HandlerEnd handle_keep_away(const BrainCall& call);
HandlerEnd handle_flee(const BrainCall& call);
HandlerEnd handle_cower(const BrainCall& call);
HandlerEnd handle_hands_up(const BrainCall& call);
// Ends the step before the world contact when it starts a dive.
HandlerEnd handle_step_aside(const BrainCall& call);
HandlerEnd handle_go_to(const BrainCall& call);
HandlerEnd handle_hold(const BrainCall& call);

}  // namespace brenvik::game
