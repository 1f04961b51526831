#pragma once
// The bubble jobs of a step: every bubble's traffic and pedestrians advanced side by side.

#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

// One job per bubble on the world's executor; returns when all have finished. A bubble without
// views or without a stream at its origin is skipped untouched.
void run_bubble_jobs(MultisimWorld& world, const PlayerViews& views, float dt);

}  // namespace brenvik::multisim
