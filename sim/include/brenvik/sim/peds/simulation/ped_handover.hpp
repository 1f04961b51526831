#pragma once
// The pedestrian simulation's services to its neighbours: pedestrians handed over from another
// bubble join with new ids and their models, the loaded models split into police and civilian
// ones, and the bubble's pedestrians as the police of its players read them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/combat/health/body_health.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/police/step_input.hpp"

namespace brenvik::sim {

struct PedSim;

// A pedestrian given by another bubble, with its model's body parts and detail flag there.
struct PedHandOver {
  std::optional<game::HandedOverPed> ped;  // none: a gap, skipped
  std::vector<game::BodyPart> parts;
  std::uint8_t flag = 1;
};

// Inserts the pedestrians with fresh ids (records that are gaps or hold a place that is not a
// number are skipped); a model the bubble knows already keeps its parts and flag, and the
// police split is made anew only when the model list grew. The pairs are in input order.
std::vector<game::HandOverIds> update_ped_models(PedSim& sim, std::vector<PedHandOver> records);

// The loaded models (the keys of model_ready), ascending.
std::vector<std::uint64_t> collect_ped_keys(const PedSim& sim);

// model_keys, police_models and civilian_models from the loaded models.
void split_ped_models(PedSim& sim);

// What the police of a bubble's players read of its pedestrians after the pedestrian tick; it
// borrows from the simulation and is dropped before the simulation changes.
struct PedsPoliceView {
  std::span<const game::SimEvent> ped_events;  // the last tick's, witnesses of crimes among them
  game::SpeechRecord speech;                   // the bubble's last line and quiet time, by reference
  game::VoiceFlags voice;                      // a copy of the pedestrians' line-choice context
  // Real, alive (health above 0), not Dead and not officers, in pedestrian order.
  std::vector<game::Vec3> witnesses;
};

PedsPoliceView ped_positions_for_police(PedSim& sim);

}  // namespace brenvik::sim
