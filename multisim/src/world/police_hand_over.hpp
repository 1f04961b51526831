#pragma once
// The police's and the cars' share of a hand-over between two bubbles: the police records of the
// moving players leave the giver, their units travel with their cars, and the giver's cars that
// belong with the moving players (in a merge every car that may move, in a split those strictly
// nearer to the receiver's players than to the players who stay) leave its traffic. Each car is
// shifted into the receiver's frame, re-linked to the receiver's road graph and gets a new id
// there; the records follow their units' cars to the new ids.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "brenvik/game/traffic/mod/hand_over.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/world.hpp"

namespace brenvik::sim {
struct RegionRemap;
}

namespace brenvik::multisim {

struct NearestPlayers;

// The police record of a moving player on its way.
struct LeavingPolice {
  std::uint32_t player = 0;
  PlayerPolice record;
};

// Moves the moving players' police records and the cars the selection lets go from the giver to
// the receiver; the (giver id, receiver id) pairs of the cars that arrived, in the order they
// left. With the offset applied when the frame moved, and routes re-linked through `remap` when
// there is one (a car whose route cannot be re-linked is dropped and exists in neither bubble).
// Without traffic in the giver no car moves and the records arrive as they are; without traffic in
// the receiver the records arrive with their heat but without units, whose cars stay in the giver
// released; with `held`, the cars that may go still leave the giver, carried into the receiver's
// frame and region, and are appended to it for the receiver's traffic once it is set up. A record
// already under the player in the receiver is disbanded first.
std::vector<IdPair> hand_over_police_and_cars(Bubble& giver, Bubble& receiver, const HandOverSelection& selection,
                                              const Vec3& offset, bool frame_moved, const sim::RegionRemap* remap,
                                              std::vector<game::traffic::CarHandOver>* held = nullptr);

// Takes the records that leave out of `police` in ascending player id: all of them with
// `TakeAll`, those of the receiver's members with `TakeNearest`.
std::vector<LeavingPolice> take_leaving_police(PoliceRecords& police, const HandOverSelection& selection);

// A car may leave unless it is parked from the world's list, or kept and not one of the server's
// own cars of the bubble; with `nearest` only when it is strictly nearer to a receiver's player.
bool car_leaves(const game::traffic::TrafficCar& car, const std::unordered_set<std::uint32_t>& registry_cars,
                const NearestPlayers* nearest);

// Into the receiver's frame and region: when the frame moved or there is a remap, each car is
// shifted by `offset`; with a remap its route is re-linked through the remap's segment table and
// a car whose route cannot be is dropped. Order is kept.
void carry_cars_across(std::vector<game::traffic::CarHandOver>& cars, const Vec3& offset, bool frame_moved,
                       const sim::RegionRemap* remap);

}  // namespace brenvik::multisim
