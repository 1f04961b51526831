#pragma once
// The pedestrian step of one bubble: the focus list, the population around the focus points
// every 0.25 s (spawning on lanes entering the active zones, despawning those left behind,
// choosing the real ones), the tick's combat events, attention, threats, corpses and curiosity,
// the ped grid, the brain in sub-steps of at most 1/30 s, and the statistics.

#include "brenvik/game/peds/brain/step/brain.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::game {

void peds_step(PedsState& state, float dt, const PedStepInput& input,
               const PedHandlerTable& handlers = default_ped_handlers());

// The phases of the population pass, also run by peds_step when the spawn timer runs out; public
// so that the benchmark can time them apart.
void peds_spawn_pass(PedsState& state, const PedStepInput& input);
void peds_despawn_pass(PedsState& state);
void peds_realise_pass(PedsState& state);
// Phase 1: the focus list and grid from the input.
void peds_set_focus(PedsState& state, const PedStepInput& input);
// The sights of the real pedestrians not held (none below `split_brain_at` records): reads the
// state and the input only.
void peds_look_around(PedsState& state, const PedStepInput& input);
// Phase 13: the 3 m grid of the real pedestrians.
void peds_build_grid(PedsState& state);
// Phase 14: the brain sub-steps. Each starts with the sights of its pedestrians, found in chunks on
// the frame pool when they are `split_brain_at` or more; the steps follow one after another in
// record order, each taking its sight only while it holds, so the results are those of the steps
// alone.
void peds_brain_pass(PedsState& state, float t, const PedStepInput& input, const PedHandlerTable& handlers);

}  // namespace brenvik::game
