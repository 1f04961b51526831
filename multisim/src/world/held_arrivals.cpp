/*
 * Keeps handed-over cars and pedestrians for a bubble that cannot simulate them yet, in batches
 * keyed by the bubble that gave them. While they wait, they are shifted and re-linked along with
 * their holder, or split off to another bubble when the holder is itself handed over. Delivery
 * inserts them into whichever simulation exists, records the id changes for the world, and
 * discards what no set-up will ever take.
 */
#include "held_arrivals.hpp"

#include <iterator>
#include <utility>
#include <variant>

#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_moves.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "ped_hand_over.hpp"
#include "police_hand_over.hpp"

namespace brenvik::multisim {
namespace {

// Takes the entries the selection lets go out of `from`, in order.
template <class T, class Leaves>
std::vector<T> take_if(std::vector<T>& from, const Leaves& leaves) {
  std::vector<T> taken, kept;
  for (T& entry : from) (leaves(entry) ? taken : kept).push_back(std::move(entry));
  from = std::move(kept);
  return taken;
}

template <class T>
void append(std::vector<T>& to, std::vector<T> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

void drop_empty_batches(std::vector<HeldArrival>& held) {
  std::erase_if(held, [](const HeldArrival& batch) { return batch.cars.empty() && batch.peds.empty(); });
}

// The reference points into `receiver.held`, so it is good only until that list next grows or is
// erased from; use it before asking for another giver's batch.
HeldArrival& held_batch(Bubble& receiver, std::uint32_t giver) {
  for (HeldArrival& batch : receiver.held)
    if (batch.from == giver) return batch;
  return receiver.held.emplace_back(HeldArrival{giver, {}, {}});
}

bool awaits_traffic(const MultisimWorld& world, const Bubble& bubble) {
  // A failed set-up ends the wait, which is what lets deliver_held discard the cars instead of
  // holding them forever.
  return !bubble.traffic && !bubble.traffic_failed && world.options.traffic_on;
}
bool awaits_peds(const MultisimWorld& world, const Bubble& bubble) {
  return !bubble.peds && !bubble.peds_failed && world.options.peds_on;
}

void carry_held_across(std::vector<HeldArrival>& held, const Vec3& offset, const sim::RegionRemap* remap) {
  for (HeldArrival& batch : held) {
    // Passing true as `frame_moved` makes the offset count even without a remap; carry_peds_across
    // returns early when it has neither.
    carry_cars_across(batch.cars, offset, true, remap);
    carry_peds_across(batch.peds, offset, true, remap);
  }
}

void pass_on_held(MultisimWorld& world, Bubble& giver, std::uint32_t receiver_id, Bubble& receiver,
                  const HandOverSelection& selection, const Vec3& offset, bool frame_moved,
                  const sim::RegionRemap* remap) {
  if (giver.held.empty()) return;
  const auto* split = std::get_if<hand_over_selection::TakeNearest>(&selection);
  const NearestPlayers players = split ? NearestPlayers{split->receiver_points, split->giver_points} : NearestPlayers{};
  const auto car_leaves = [&](const game::traffic::CarHandOver& car) {
    // Without a split everything leaves. With one, a car must be strictly nearer to a receiver's
    // player, so a tie stays with the giver.
    return !split || nearer_to_receiver(game::traffic::car_origin(car.car), players);
  };
  const auto ped_leaves = [&](const sim::PedHandOver& record) {
    // A record without a pedestrian has no position to compare, so in a split it stays behind.
    return !split || (record.ped && nearer_to_receiver(record.ped->ped.pos, players));
  };
  for (HeldArrival& batch : giver.held) {
    std::vector<game::traffic::CarHandOver> cars = take_if(batch.cars, car_leaves);
    std::vector<sim::PedHandOver> peds = take_if(batch.peds, ped_leaves);
    // Nothing re-links what is held on the giver's region onto a receiver still waiting for one.
    if (giver.region && !receiver.region) continue;
    carry_cars_across(cars, offset, frame_moved, remap);
    carry_peds_across(peds, offset, frame_moved, remap);
    // The batch keeps the id of the bubble that first gave it, not of the one passing it on,
    // because the old ids reported at delivery belong to that first bubble. Giver and receiver
    // must be different bubbles, since this call can grow the list that the loop would otherwise
    // be walking.
    HeldArrival& to = held_batch(receiver, batch.from);
    append(to.cars, std::move(cars));
    append(to.peds, std::move(peds));
  }
  drop_empty_batches(giver.held);
  deliver_held(world, receiver_id, receiver);
}

void deliver_held(MultisimWorld& world, std::uint32_t id, Bubble& bubble) {
  for (HeldArrival& batch : bubble.held) {
    BubbleHandOver made;
    made.from = batch.from;
    made.to = id;
    // Cars and pedestrians are settled separately: each kind is inserted, discarded, or left for a
    // later call. A batch can therefore deliver its cars now and its pedestrians later, as two
    // hand-overs from the same giver.
    if (bubble.traffic && !batch.cars.empty()) {
      for (const auto& [old_id, new_id] : sim::insert_traffic_cars(*bubble.traffic, std::move(batch.cars)))
        made.car_ids.emplace_back(old_id.value, new_id.value);
      // A moved-from vector has no guaranteed content, and drop_empty_batches goes by emptiness.
      batch.cars.clear();
    } else if (!awaits_traffic(world, bubble)) {
      batch.cars.clear();
    }
    if (bubble.peds && !batch.peds.empty()) {
      for (const game::HandOverIds& ids : sim::update_ped_models(*bubble.peds, std::move(batch.peds)))
        made.ped_ids.emplace_back(ids.old_id.value, ids.new_id.value);
      batch.peds.clear();
    } else if (!awaits_peds(world, bubble)) {
      batch.peds.clear();
    }
    if (!made.car_ids.empty() || !made.ped_ids.empty()) world.late_hand_overs.push_back(std::move(made));
  }
  drop_empty_batches(bubble.held);
}

}  // namespace brenvik::multisim
