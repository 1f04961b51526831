#pragma once
// The handlers of a pedestrian off its feet or moved by an animation: thrown by a car or lying
// in a ragdoll, down, getting up, dead, diving out of a car's way, pressed flat against a wall,
// and getting (or being thrown) out of a car.

#include "brenvik/game/peds/brain/step/brain.hpp"

namespace brenvik::game {

HandlerEnd handle_knocked(const BrainCall& call);
HandlerEnd handle_down(const BrainCall& call);
HandlerEnd handle_get_up(const BrainCall& call);
HandlerEnd handle_dead(const BrainCall& call);
HandlerEnd handle_dive(const BrainCall& call);
HandlerEnd handle_flatten(const BrainCall& call);
HandlerEnd handle_out_of_car(const BrainCall& call);

}  // namespace brenvik::game
