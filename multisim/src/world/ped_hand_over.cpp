#include "ped_hand_over.hpp"

#include <iterator>
#include <limits>
#include <optional>
#include <variant>

#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/sim/peds/simulation/ped_handover.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/region/region.hpp"

namespace brenvik::multisim {
namespace {

// The smallest squared distance from `p` to the points; +infinity for none, and a NaN distance
// never counts as smaller.
float nearest_squared(const Vec3& p, std::span<const Vec3> points) {
  float best = std::numeric_limits<float>::infinity();
  for (const Vec3& q : points) {
    const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    const float d = dx * dx + dy * dy + dz * dz;
    if (d < best) best = d;
  }
  return best;
}

// Swap-removes the pedestrian at `index` without an event (it moves, it is not despawned); the
// sets that name it by id forget it, and the grid learns of the slot that took the last record
// (noted after the move, so that it reads the record now there; the emptied last slot every
// reader skips).
game::Ped take_ped_at(game::PedsState& state, std::size_t index) {
  game::Ped ped = std::move(state.peds[index]);
  state.held_ids.erase(ped.id.value);
  state.rider_ids.erase(ped.id.value);
  const std::size_t last = state.peds.size() - 1;
  if (index != last) state.peds[index] = std::move(state.peds.back());
  state.peds.pop_back();
  if (index != last) game::peds_note_replaced(state, index);
  return ped;
}

// The giver's description of a model for the receiver: its body parts and detail flag, found by
// name as the receiver will register it.
sim::PedHandOver describe_model(const sim::PedSim& giver, game::Ped ped, game::PedModel model) {
  sim::PedHandOver record{game::HandedOverPed{std::move(ped), std::move(model)}, {}, 1};
  if (const auto found = game::ped_model_find(giver.peds.population, record.ped->model.path)) {
    if (const auto parts = giver.model_parts.find(*found); parts != giver.model_parts.end())
      record.parts = parts->second;
    if (const auto ready = giver.model_ready.find(*found); ready != giver.model_ready.end())
      record.flag = ready->second;
  }
  return record;
}

}  // namespace

bool nearer_to_receiver(const Vec3& position, const NearestPlayers& players) {
  return nearest_squared(position, players.receiver_points) < nearest_squared(position, players.giver_points);
}

bool ped_kept_back(const game::Ped& ped) {
  return ped.keep != 0 || ped.scripted != 0 || game::in_down_group(ped.state);
}

std::vector<sim::PedHandOver> take_leaving_peds(sim::PedSim& giver, const NearestPlayers* nearest) {
  game::PedsState& state = giver.peds;
  std::vector<sim::PedHandOver> records;
  std::size_t i = 0;
  while (i < state.peds.size()) {
    const game::Ped& candidate = state.peds[i];
    if (ped_kept_back(candidate) || (nearest && !nearer_to_receiver(candidate.pos, *nearest))) {
      ++i;
      continue;
    }
    // Every pedestrian's model lies in the model table; .at() stops a broken simulation here.
    game::PedModel model = state.population.models.at(candidate.model);
    game::Ped ped = take_ped_at(state, i);  // the last one now at i is looked at next
    giver.pose_cache.poses.erase(ped.id);
    records.push_back(describe_model(giver, std::move(ped), std::move(model)));
  }
  return records;
}

void carry_peds_across(std::vector<sim::PedHandOver>& records, const Vec3& offset, bool frame_moved,
                       const sim::RegionRemap* remap) {
  if (!frame_moved && !remap) return;
  const game::LaneRemap lanes = [remap](std::uint32_t lane) -> std::optional<std::uint32_t> {
    return sim::remapped_footway_node(*remap, lane);
  };
  std::size_t kept = 0;
  for (sim::PedHandOver& record : records) {
    if (record.ped) {
      game::ped_rebase(record.ped->ped, offset);
      if (remap && !game::ped_remap_ids(record.ped->ped, lanes)) continue;
    }
    if (&records[kept] != &record) records[kept] = std::move(record);
    ++kept;
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
}

std::vector<IdPair> hand_over_sim_peds(sim::PedSim& giver, sim::PedSim& receiver, const NearestPlayers* nearest,
                                       const Vec3& offset, bool frame_moved, const sim::RegionRemap* remap) {
  std::vector<sim::PedHandOver> records = take_leaving_peds(giver, nearest);
  carry_peds_across(records, offset, frame_moved, remap);
  std::vector<IdPair> pairs;
  for (const game::HandOverIds& ids : sim::update_ped_models(receiver, std::move(records)))
    pairs.emplace_back(ids.old_id.value, ids.new_id.value);
  return pairs;
}

std::vector<IdPair> hand_over_peds(Bubble& giver, Bubble& receiver, const HandOverSelection& selection,
                                   const Vec3& offset, bool frame_moved, const sim::RegionRemap* remap,
                                   std::vector<sim::PedHandOver>* held) {
  if (!giver.peds || (!receiver.peds && !held)) return {};
  const auto* split = std::get_if<hand_over_selection::TakeNearest>(&selection);
  const NearestPlayers players = split ? NearestPlayers{split->receiver_points, split->giver_points} : NearestPlayers{};
  if (receiver.peds)
    return hand_over_sim_peds(*giver.peds, *receiver.peds, split ? &players : nullptr, offset, frame_moved, remap);
  std::vector<sim::PedHandOver> records = take_leaving_peds(*giver.peds, split ? &players : nullptr);
  carry_peds_across(records, offset, frame_moved, remap);
  held->insert(held->end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  return {};
}

}  // namespace brenvik::multisim
