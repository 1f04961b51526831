/*
 * Takes in pedestrians handed over with their model data, and gathers what other parts of the
 * simulation need to know of the pedestrians. New models are registered by their index in the
 * population, and the police and civilian lists are rebuilt when the number of models changes.
 */
#include <algorithm>

#include "brenvik/sim/peds/police_models.hpp"
#include "brenvik/sim/peds/simulation/ped_handover.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"

namespace brenvik::sim {

std::vector<std::uint64_t> collect_ped_keys(const PedSim& sim) {
  std::vector<std::uint64_t> keys;
  keys.reserve(std::max<std::size_t>(sim.model_ready.size(), 4));
  for (const auto& [model, flag] : sim.model_ready) keys.push_back(model);
  // Sorted so that the split does not depend on the map's order.
  std::sort(keys.begin(), keys.end());
  return keys;
}

void split_ped_models(PedSim& sim) {
  PedModelSplit split = police_model_indices(collect_ped_keys(sim), sim.peds.population.models);
  sim.model_keys = std::move(split.all);
  sim.police_models = std::move(split.police);
  sim.civilian_models = std::move(split.civilians);
}

std::vector<game::HandOverIds> update_ped_models(PedSim& sim, std::vector<PedHandOver> records) {
  const std::size_t models_before = sim.peds.population.models.size();
  std::vector<std::optional<game::HandedOverPed>> peds;
  peds.reserve(records.size());
  for (PedHandOver& record : records) peds.push_back(std::move(record.ped));
  std::vector<game::HandOverIds> ids = game::peds_insert_handed_over(sim.peds, peds);

  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!peds[i]) continue;
    const std::string& name = peds[i]->model.path;
    sim.requested_actors.insert(name);
    const auto model = game::ped_model_find(sim.peds.population, name);
    if (!model) continue;  // its pedestrian was refused
    // A model already known keeps its parts and flag: try_emplace changes nothing for a present
    // key. Index i still pairs a pedestrian with its record, as empty ones were pushed too.
    sim.model_parts.try_emplace(*model, std::move(records[i].parts));
    sim.model_ready.try_emplace(*model, records[i].flag);
  }
  if (sim.peds.population.models.size() != models_before) split_ped_models(sim);
  return ids;
}

// Witnesses are the real pedestrians who are alive and not cops; health and state must both say
// so.
PedsPoliceView ped_positions_for_police(PedSim& sim) {
  game::PedsState& peds = sim.peds;
  PedsPoliceView view{sim.events, {peds.last_track, peds.bark_time}, peds.bark_context, {}};
  for (const game::Ped& p : peds.peds)
    if (p.real && p.vitals.health > 0 && !std::holds_alternative<game::activity::Dead>(p.state) && !p.cop)
      view.witnesses.push_back(p.pos);
  return view;
}

}  // namespace brenvik::sim
