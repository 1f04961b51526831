#pragma once
// One tick of a player's police: time, wrong-way driving, offences from the tick's events, the
// units, presence and heat, the pursuit events, the trail, spawning, the pursuit with its
// tactics, trail cars, officers on foot and in their seats, road blocks and the radio, in that
// order.

#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/police/step_input.hpp"

namespace brenvik::game {

// `dt` is taken to 0 .. 0.25 s (0 when not finite). A disabled state is left untouched. The
// state's `switches` and `released` hold this tick's only; `events` and `radio_out` are the
// caller's to drain.
void police_step(PoliceState& police, float dt, PoliceStepInput& input);

}  // namespace brenvik::game
