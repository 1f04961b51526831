#pragma once
// The pedestrians' share of a hand-over between two bubbles: the giver's pedestrians that belong
// with the moving players leave its simulation, each with a description of its model, are
// shifted into the receiver's frame, re-linked to the receiver's footways and join the
// receiver's simulation under new ids. In a merge every pedestrian that may move goes; in a split
// those strictly nearer to the receiver's players than to the players who stay. Pedestrians
// lying on the ground (or getting up) and those kept or scripted stay in the giver.

#include <span>
#include <vector>

#include "brenvik/multisim/world.hpp"

namespace brenvik::game {
struct Ped;
}
namespace brenvik::sim {
struct PedHandOver;
struct RegionRemap;
}  // namespace brenvik::sim

namespace brenvik::multisim {

// Moves the giver's pedestrians that the selection lets go into the receiver, shifted by
// `offset` when the frame moved and re-linked through `remap` when there is one; the (giver id,
// receiver id) pairs of those that arrived. Nothing moves unless both bubbles have pedestrians,
// or the giver has them and `held` is given: then they leave it, carried into the receiver's frame
// and region, and are appended to `held` for the receiver's pedestrians once they are set up.
std::vector<IdPair> hand_over_peds(Bubble& giver, Bubble& receiver, const HandOverSelection& selection,
                                   const Vec3& offset, bool frame_moved, const sim::RegionRemap* remap,
                                   std::vector<sim::PedHandOver>* held = nullptr);

// The players of a split, both groups' expressed in the giver's frame.
struct NearestPlayers {
  std::span<const Vec3> receiver_points;
  std::span<const Vec3> giver_points;
};

// Whether a position is strictly nearer to some receiver point than to every giver point, by
// squared distance: an empty list is infinitely far, a NaN distance is never the nearer one, and
// a tie stays with the giver.
bool nearer_to_receiver(const Vec3& position, const NearestPlayers& players);

// Knocked, Down, GetUp and Dead pedestrians, and those kept or scripted, never change bubble.
bool ped_kept_back(const game::Ped& ped);

// Takes the leaving pedestrians out of `giver`: every one not kept back, or with `nearest` only
// those nearer to the receiver's players. Each is swap-removed (the last pedestrian takes its
// place and is looked at next) without an event, its pose-cache entry discarded, and carries its
// model entry with the giver's body parts and detail flag for it (none and 1 when the giver has
// none). The records are in the order taken.
std::vector<sim::PedHandOver> take_leaving_peds(sim::PedSim& giver, const NearestPlayers* nearest);

// Into the receiver's frame and region: when the frame moved or there is a remap, each record's
// pedestrian is rebased by `offset`; with a remap its footway lanes are re-linked through the
// remap's lane table and a record that cannot be re-linked is dropped. Order is kept.
void carry_peds_across(std::vector<sim::PedHandOver>& records, const Vec3& offset, bool frame_moved,
                       const sim::RegionRemap* remap);

// The whole hand-over between two pedestrian simulations: take, carry across, and insert into
// `receiver` with fresh ids (its models registered by name).
std::vector<IdPair> hand_over_sim_peds(sim::PedSim& giver, sim::PedSim& receiver, const NearestPlayers* nearest,
                                       const Vec3& offset, bool frame_moved, const sim::RegionRemap* remap);

}  // namespace brenvik::multisim
