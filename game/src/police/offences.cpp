/*
 * Turns combat, traffic and pedestrian events into police offences. offences_from_events collects
 * the combat and traffic kinds through event_offences and reports them, then goes through the
 * pedestrian events, which report directly. Heat and cooldowns are left to report_offence, while
 * damage to police units and the reasons given by witnesses are written to the police state here.
 */
#include "brenvik/game/police/offences.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/heat/heat.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint32_t combat_shot = 2;
constexpr std::uint32_t combat_killed = 11;
constexpr std::uint32_t party_car = 0;
constexpr std::uint32_t party_player = 1;
constexpr float damaging_speed = 3.0f;
constexpr float police_bump_speed = 1.0f;
constexpr float reckless_speed = 10.0f;  // of speed / 1.3

constexpr OffenceKind reckless_driving = 5;
constexpr OffenceKind ordinary_ram = 7;
constexpr OffenceKind police_ram = 8;
constexpr OffenceKind run_over = 10;
constexpr OffenceKind shot_fired = 12;
constexpr OffenceKind killing = 14;
constexpr OffenceKind officer_killed = 15;

// The radio reason a witnessed crime sets, by the crime's discriminant.
constexpr std::array<std::uint32_t, 6> witness_reason{12, 14, 10, 5, 9, 0};

// Null means the car belongs to no unit, which traffic_reports takes as an ordinary car.
PoliceUnit* unit_of_car(PoliceState& police, std::uint32_t car) {
  const auto unit = std::find_if(police.units.begin(), police.units.end(),
                                 [&](const PoliceUnit& u) { return u.car.value == car; });
  return unit == police.units.end() ? nullptr : &*unit;
}

// An officer on foot of this police, or one seated in one of its units' cars.
bool is_officer(PoliceState& police, std::uint32_t id) {
  for (const OfficerOnFoot& officer : police.officers)
    if (officer.npc.value == id) return true;
  // A seated officer counts only while its car still belongs to a unit.
  for (const SeatedOfficer& seated : police.seated)
    if (seated.person.value == id && unit_of_car(police, seated.car.value)) return true;
  return false;
}

void combat_reports(PoliceState& police, std::span<const CombatEvent> events, std::vector<OffenceKind>& reports) {
  for (const CombatEvent& e : events) {
    if (const auto* shot = std::get_if<ShotEvent>(&e.payload); shot && e.kind == combat_shot) {
      // Id 0 stands for the player here: its shots are offences, and its own death below is not.
      if (shot->shooter == 0) reports.push_back(shot_fired);
    } else if (const auto* killed = std::get_if<KilledEvent>(&e.payload); killed && e.kind == combat_killed) {
      if (killed->target != 0) reports.push_back(is_officer(police, killed->target) ? officer_killed : killing);
    }
  }
}

void traffic_reports(PoliceState& police, std::span<const traffic::TrafficEvent> events,
                     std::vector<OffenceKind>& reports) {
  for (const traffic::TrafficEvent& e : events) {
    if (std::holds_alternative<traffic::event::Threatened>(e.payload)) {
      reports.push_back(reckless_driving);
      continue;
    }
    const auto* hit = std::get_if<traffic::event::Hit>(&e.payload);
    if (!hit) continue;
    const float speed = hit->closing_speed;
    // Damage does not depend on who struck whom: two units meeting at speed 8 each gain 8, and no
    // offence follows from that alone.
    if (speed > damaging_speed) {
      if (hit->striker_kind == party_car)
        if (PoliceUnit* unit = unit_of_car(police, hit->striker)) unit->damage += speed;
      if (hit->struck_kind == party_car)
        if (PoliceUnit* unit = unit_of_car(police, hit->struck)) unit->damage += speed;
    }
    // The player takes part only as the striker.
    if (hit->striker_kind != party_player || hit->struck_kind != party_car) continue;
    // A police car counts from just above speed 1, another car only from about 13, since 13 / 1.3
    // = 10.
    if (unit_of_car(police, hit->struck)) {
      if (speed > police_bump_speed) reports.push_back(police_ram);
    } else if (speed / 1.3f >= reckless_speed) {
      reports.push_back(ordinary_ram);
    }
  }
}

void pedestrian_reports(PoliceState& police, CombatState& combat, std::span<const SimEvent> events) {
  for (const SimEvent& e : events) {
    if (const auto* hurt = std::get_if<sim_event::Hurt>(&e)) {
      if (const std::optional<OffenceKind> kind = hurt_offence(*hurt)) report_offence(police, *kind, combat);
    } else if (const auto* witness = std::get_if<sim_event::Witness>(&e)) {
      // With witnesses switched off, neither the reason nor the pursuit below is touched.
      if (!police.witnesses) continue;
      const auto crime = static_cast<std::size_t>(witness->crime);
      // The bound check guards the table: crime 1 sets bit 14, while a crime past the end sets no
      // bit but can still start the pursuit.
      if (crime < witness_reason.size()) police.reasons |= 1u << witness_reason[crime];
      if (police.heat >= police.pursuit_heat) police.pursuit = true;
    }
  }
}

}  // namespace

// Besides listing offences, this adds collision damage to units, so running it twice on the same
// events would count the damage twice.
std::vector<OffenceKind> event_offences(PoliceState& police, std::span<const CombatEvent> combat_events,
                                        std::span<const traffic::TrafficEvent> traffic_events) {
  std::vector<OffenceKind> reports;
  combat_reports(police, combat_events, reports);
  traffic_reports(police, traffic_events, reports);
  return reports;
}

// The player's car makes an offence even of a survivor; other causes count only when the victim
// died.
std::optional<OffenceKind> hurt_offence(const sim_event::Hurt& hurt) {
  if (std::holds_alternative<hurt::PlayerCar>(hurt.cause)) return hurt.killed ? run_over : reckless_driving;
  if (!hurt.killed) return std::nullopt;
  return std::holds_alternative<hurt::TrafficCar>(hurt.cause) ? run_over : killing;
}

void offences_from_events(PoliceState& police, CombatState& combat, std::span<const CombatEvent> combat_events,
                          std::span<const traffic::TrafficEvent> traffic_events, std::span<const SimEvent> sim_events) {
  // Reports go in one at a time, so a kind that starts its cooldown with the first report adds no
  // more heat from later ones in the batch.
  for (OffenceKind kind : event_offences(police, combat_events, traffic_events)) report_offence(police, kind, combat);
  pedestrian_reports(police, combat, sim_events);
}

}  // namespace brenvik::game
