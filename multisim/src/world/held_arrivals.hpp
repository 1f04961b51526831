#pragma once
// The cars and pedestrians a hand-over gives a bubble whose traffic or pedestrians are not set up
// yet (the set-up still runs on its thread, or waits for a thread or for the bubble's region):
// the bubble holds them in its frame and on its region, moves them with its frame and region,
// passes them on when it is handed over itself, and they arrive (under new ids, reported as a
// hand-over from the bubble that gave them) when its set-up is installed.

#include <cstdint>
#include <vector>

#include "brenvik/game/traffic/mod/hand_over.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/peds/simulation/ped_handover.hpp"

namespace brenvik::sim {
struct RegionRemap;
}

namespace brenvik::multisim {

struct HeldArrival {
  std::uint32_t from = 0;  // the bubble that gave them
  std::vector<game::traffic::CarHandOver> cars;
  std::vector<sim::PedHandOver> peds;
};

// The receiver's batch of what `giver` hands it, made at the end of its list when there is none.
HeldArrival& held_batch(Bubble& receiver, std::uint32_t giver);
// Drops the batches that hold nothing (any more).
void drop_empty_batches(std::vector<HeldArrival>& held);

// Whether the bubble lacks its traffic, or its pedestrians, and is to get them from a set-up.
bool awaits_traffic(const MultisimWorld& world, const Bubble& bubble);
bool awaits_peds(const MultisimWorld& world, const Bubble& bubble);

// Shifts what a bubble holds by `offset` and, with a remap, re-links it onto the new region
// (what cannot be re-linked is dropped), as its frame and region move.
void carry_held_across(std::vector<HeldArrival>& held, const Vec3& offset, const sim::RegionRemap* remap);

// In a hand-over from `giver` to `receiver` (of id `receiver_id`): the giver's held cars and
// pedestrians that the selection lets go, carried into the receiver's frame and region, arrive in
// the receiver's simulations or are held by it in turn. A giver on a region hands nothing held to
// a receiver still waiting for its region: what would leave is dropped.
void pass_on_held(MultisimWorld& world, Bubble& giver, std::uint32_t receiver_id, Bubble& receiver,
                  const HandOverSelection& selection, const Vec3& offset, bool frame_moved,
                  const sim::RegionRemap* remap);

// What the bubble holds arrives in the simulations it has now (a hand-over appended to
// `world.late_hand_overs` for each giver); what it will never get a simulation for is dropped.
void deliver_held(MultisimWorld& world, std::uint32_t id, Bubble& bubble);

}  // namespace brenvik::multisim
