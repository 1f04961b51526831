#pragma once
// What happened in the bubble this tick, made into offences against the player and radio
// reasons: the player's shots and every killing from the combat events, collisions with the
// player's car from the traffic events (police cars also take the damage), and people hurt or
// witnessing a crime from the pedestrian events.

#include <optional>
#include <span>
#include <vector>

#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/police/heat/heat.hpp"
#include "brenvik/game/police/police_state.hpp"
#include "brenvik/game/traffic/mod/traffic_event.hpp"
#include "brenvik/game/world/sim_types.hpp"

namespace brenvik::game {

struct CombatState;

// The offences of the combat and traffic events in event order (the player's shots, killings,
// the player's car ramming a car); a hard hit also adds its speed to the damage of each police
// car in it.
std::vector<OffenceKind> event_offences(PoliceState& police, std::span<const CombatEvent> combat_events,
                                        std::span<const traffic::TrafficEvent> traffic_events);

// The offence of a pedestrian hurt: by the player's car whether killed or not, by a traffic car
// or anything else only when killed.
std::optional<OffenceKind> hurt_offence(const sim_event::Hurt& hurt);

// Reports every offence of the tick's events to the heat in event order: the combat events'
// and the traffic events' reports first, then the pedestrian events one by one.
void offences_from_events(PoliceState& police, CombatState& combat, std::span<const CombatEvent> combat_events,
                          std::span<const traffic::TrafficEvent> traffic_events, std::span<const SimEvent> sim_events);

}  // namespace brenvik::game
