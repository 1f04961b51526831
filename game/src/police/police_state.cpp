/*
 * Looks after the police state as a whole: it creates it, carries it over to a new coordinate
 * frame or new car ids, removes units, and tears everything or just the road blocks down. Unit
 * removal goes through take_unit where the pool counters must follow, while the bulk teardowns
 * clear the lists directly. Cars are released to the traffic and characters removed from combat
 * before the lists that name them are emptied. The remaining functions raise the busted event and
 * turn tactics and events into log text.
 */
#include "brenvik/game/police/police_state.hpp"

#include <algorithm>

#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

const core::log::Logger& police_log() {
  static const core::log::Logger logger("brenvik_game::police");
  return logger;
}


// The count is unsigned, so lowering it from 0 would wrap to 4294967295; it stays at 0 instead.
void lower(std::uint32_t& count) {
  if (count > 0) --count;
}

// Takes one road block apart: its cars go back to the traffic, its plain values are switched
// off.
void take_down(PoliceState& police, traffic::TrafficState& traffic, const RoadBlock& block) {
  // A block that has not spawned owns no cars and has no switches to turn off.
  if (!block.spawned) return;
  for (CarId car : block.spawned->cars) traffic::release_car(traffic, car);
  for (std::uint32_t value : block.spawned->switches) police.switches.push_back({value, 0});
}

void take_down_road_blocks(PoliceState& police, traffic::TrafficState& traffic) {
  // The map's order is not relied upon, but the switches are appended in site order so that
  // the same state always gives the same list.
  std::vector<std::uint32_t> sites;
  sites.reserve(police.road_blocks.size());
  for (const auto& [site, block] : police.road_blocks) sites.push_back(site);
  std::sort(sites.begin(), sites.end());
  // Every block is taken down before the map is cleared, since its cars and switches are known
  // from the map alone.
  for (std::uint32_t site : sites) take_down(police, traffic, police.road_blocks.at(site));
  police.road_blocks.clear();
}

// Placed items are kept in centimetres while the shift is in metres: a shift of 2 takes 200 off
// the coordinate.
void shift_cm(PlacedSetupItem& item, const Vec3& shift) {
  item.x -= shift.x * 100.0f;
  item.y -= shift.y * 100.0f;
  item.z -= shift.z * 100.0f;
}

// Tactics without fields give an empty text, which debug_text uses to leave out the braces.
std::string tactic_fields(const PoliceTactic& t) {
  using core::format_float;
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, tactic::BoxIn>) return "time: " + format_float(v.time);
        else if constexpr (std::is_same_v<T, tactic::Alongside>)
          return "side: " + format_float(v.side) + ", squeeze: " + format_float(v.squeeze);
        else if constexpr (std::is_same_v<T, tactic::CutIn>)
          return "side: " + format_float(v.side) + ", time: " + format_float(v.time);
        else if constexpr (std::is_same_v<T, tactic::UTurn> || std::is_same_v<T, tactic::Block>)
          return "timer: " + format_float(v.timer) + ", steer: " + format_float(v.steer);
        else if constexpr (std::is_same_v<T, tactic::Trail>)
          return "time: " + format_float(v.time) + ", gap: " + format_float(v.gap);
        else if constexpr (std::is_same_v<T, tactic::Stopped>)
          return "wait: " + format_float(v.wait) + ", reboard: " + b(v.reboard) + ", forced: " + b(v.forced);
        else if constexpr (std::is_same_v<T, tactic::CrewOut>) return "reboard: " + b(v.reboard);
        else return "";
      },
      t);
}

}  // namespace

PoliceState new_police_state(bool enabled, bool witnesses, std::uint64_t seed) {
  PoliceState police;
  police.enabled = enabled;
  police.witnesses = witnesses;
  police.rng = core::XorShift64Star::seeded(seed);
  return police;
}

// The id is widened to 64 bits before the multiplication, so the product is not cut to 32 bits.
// Player 0 gives 0xC0B, that is 3083, so the seed is not zero even there.
std::uint64_t police_seed(std::uint32_t player_id) {
  return (static_cast<std::uint64_t>(player_id) * 2654435769ULL) ^ 0xC0BULL;
}

// Moves the stored frame positions by the shift and adds the same shift to the origin, so origin
// plus position still names the same place. Directions and velocities are left alone because a
// pure translation does not change them. A new position field in the state must be shifted here
// too.
void police_rebase(PoliceState& police, const Vec3& shift) {
  for (PoliceUnit& unit : police.units) {
    unit.position -= shift;
    if (unit.last_seen) *unit.last_seen -= shift;
  }
  for (RoadBlockSite& site : police.road_block_sites) {
    site.position -= shift;
    // Just the placed items carry coordinates of their own; the other kinds of setup item need no
    // shift.
    for (SetupItem& item : site.items)
      if (auto* placed = std::get_if<PlacedSetupItem>(&item)) shift_cm(*placed, shift);
  }
  for (auto& [id, block] : police.road_blocks)
    if (block.spawned)
      for (SetupPoint& point : block.spawned->points) point.position -= shift;
  for (Vec3& point : police.trail) point -= shift;
  police.player_pos -= shift;
  // The officers' posts, the arrest's place and the released officers are frame positions too:
  // left behind they would point at the old frame's ground.
  for (OfficerOnFoot& officer : police.officers) officer.post -= shift;
  if (police.arrest) police.arrest->at -= shift;
  for (ReleasedOfficer& officer : police.released) officer.position -= shift;
  police.origin += shift;
}

// Translates the stored car ids after the traffic has renumbered its cars. A unit whose car is not
// in the map is removed, while an officer on foot stays and merely loses the link to the car. Ids
// are looked up by their old value, so the same map must not be applied twice.
void police_remap_cars(PoliceState& police, const std::unordered_map<CarId, CarId>& map) {
  for (std::size_t i = 0; i < police.units.size();) {
    if (auto found = map.find(police.units[i].car); found != map.end()) {
      police.units[i].car = found->second;
      ++i;
    } else {
      remove_unit(police, i);  // the unit that takes its place is examined next
    }
  }
  for (OfficerOnFoot& officer : police.officers) {
    if (!officer.car) continue;
    auto found = map.find(*officer.car);
    officer.car = found != map.end() ? std::optional<CarId>(found->second) : std::nullopt;
  }
  for (GangMember& member : police.gang_members)
    if (auto found = map.find(member.car); found != map.end()) member.car = found->second;
  for (SeatedOfficer& officer : police.seated)
    if (auto found = map.find(officer.car); found != map.end()) officer.car = found->second;
}

// Removes a unit by moving the last one into its place, so list order is not kept and the last
// index changes. Someone removing several units by index has to go from the highest to the lowest.
PoliceUnit take_unit(PoliceState& police, std::size_t index) {
  if (index >= police.units.size()) traffic::index_out_of_bounds("police unit", index, police.units.size());
  PoliceUnit unit = std::move(police.units[index]);
  // The check avoids moving the last unit onto itself.
  if (index + 1 != police.units.size()) police.units[index] = std::move(police.units.back());
  police.units.pop_back();
  // One rule for every removal: a gang unit is the gang pool's, any other unit without a site
  // the police pool's; road-block cars belong to neither.
  if (unit.gang)
    lower(police.gang_pool.active);
  else if (!unit.site)
    lower(police.police_pool.active);
  return unit;
}

// For a unit whose car has already left the traffic: the pool counter is lowered through
// take_unit, but no car is released.
void remove_unit(PoliceState& police, std::size_t index) {
  const PoliceUnit unit = take_unit(police, index);
  if (police_log().enabled(core::log::Level::debug))
    police_log().debug("police: car {} ({}, gang {}) gone from the traffic in {}", debug_text(unit.car),
                       core::quote(unit.model), unit.gang, debug_text(unit.tactic));
}

void police_dissolve_units(PoliceState& police, traffic::TrafficState& traffic, CombatState& combat) {
  take_down_road_blocks(police, traffic);
  // These units are erased without take_unit, which would not count a unit with a site out of the
  // police pool either.
  std::erase_if(police.units, [](const PoliceUnit& unit) { return unit.site.has_value(); });
  std::erase_if(police.officers, [&](const OfficerOnFoot& officer) {
    if (!officer.site) return false;
    // The character is removed from combat while the officer's entry still holds its id.
    remove_npc(combat, officer.npc.value);
    return true;
  });
}

// Builds a default record and copies the tuning values over, so a new tuning field is lost at each
// reset unless it is added to this list.
void reset_heat_record(Heat& heat) {
  Heat fresh;
  // The tuning values stay; everything else of the heat record starts again.
  fresh.low_heat = heat.low_heat;
  fresh.pursuit_heat = heat.pursuit_heat;
  fresh.radio_heat = heat.radio_heat;
  fresh.hostile_heat = heat.hostile_heat;
  fresh.decay = heat.decay;
  fresh.floor_percent = heat.floor_percent;
  fresh.reinforce_delay = heat.reinforce_delay;
  fresh.pressure_time = heat.pressure_time;
  // police_disband passes its whole police state here; the assignment replaces just the heat part
  // of it.
  heat = fresh;
}

void police_disband(PoliceState& police, traffic::TrafficState& traffic, CombatState& combat) {
  reset_heat_record(police);
  police.allowed = 0xFFFFFFFFu;

  // The car ids live in the units, so the cars are released before the list is cleared.
  for (const PoliceUnit& unit : police.units) traffic::release_car(traffic, unit.car);
  police.units.clear();

  for (const OfficerOnFoot& officer : police.officers) remove_npc(combat, officer.npc.value);
  for (const GangMember& member : police.gang_members) remove_npc(combat, member.npc.value);
  for (const SeatedOfficer& officer : police.seated) remove_npc(combat, officer.person.value);
  police.officers.clear();
  police.gang_members.clear();
  police.seated.clear();
  police.released.clear();

  police.arrest.reset();
  // The player's flag goes together with the arrest, or the player would stay marked as arrested
  // with no arrest on record.
  combat.player.flags[player_arrested_flag] = 0;

  // This appends zeros to police.switches, which is therefore not emptied here.
  take_down_road_blocks(police, traffic);

  // Lowers the latch of police_raise_busted, so that a later arrest can raise the event again.
  police.busted_raised = false;
  police.pursuit_reported = false;
  police.unobserved_time = 0;
  police.radio_cooldowns.fill(0);
  police.radio_last.reset();
  police.radio_queue.clear();
}

// Raises the event once per arrest: without an arrest nothing happens, and busted_raised makes
// repeated calls harmless. The same flag silences general remarks in officer_speech.
void police_raise_busted(PoliceState& police) {
  if (!police.arrest || police.busted_raised) return;
  police.busted_raised = true;
  police.events.emplace_back(std::in_place_type<police_event::Busted>);
}

std::string debug_text(const PoliceTactic& tactic) {
  // Indexed by the variant's index, so the names must stand in the order of the alternatives of
  // PoliceTactic, and a new alternative needs its name at the same place.
  static constexpr std::array<std::string_view, 13> names{"Patrol",  "Chase", "BoxIn", "Alongside", "CutIn",
                                                          "DropBack", "UTurn", "Block", "Trail",     "Stopped",
                                                          "CrewOut",  "Blocking", "Leave"};
  std::string text(names[tactic.index()]);
  // A tactic with fields reads like CrewOut { reboard: true }, one without like Chase.
  if (std::string fields = tactic_fields(tactic); !fields.empty()) text += " { " + fields + " }";
  return text;
}

// The last branch prints Busted for whatever no earlier branch matched, so a new event type needs
// its own branch before it.
std::string debug_text(const PoliceEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        namespace pe = police_event;
        if constexpr (std::is_same_v<T, pe::PursuitStarted>) return "PursuitStarted";
        else if constexpr (std::is_same_v<T, pe::PursuitEnded>) return "PursuitEnded";
        else if constexpr (std::is_same_v<T, pe::CarSpawned>)
          return "CarSpawned { car: " + debug_text(e.car) + ", model: " + core::quote(e.model) + " }";
        else if constexpr (std::is_same_v<T, pe::JoinedChase>) return "JoinedChase { car: " + debug_text(e.car) + " }";
        else if constexpr (std::is_same_v<T, pe::OfficerOut>) return "OfficerOut { actor: " + debug_text(e.actor) + " }";
        else if constexpr (std::is_same_v<T, pe::GangMemberOut>)
          return "GangMemberOut { actor: " + debug_text(e.actor) + ", gang: " + std::to_string(e.gang) + " }";
        else if constexpr (std::is_same_v<T, pe::RoadBlock>)
          return "RoadBlock { tile: " + std::to_string(e.tile) + ", mode: " + std::to_string(e.mode) + " }";
        else if constexpr (std::is_same_v<T, pe::Arrested>)
          return "Arrested(Arrest { officer: " + debug_text(e.arrest.officer) + ", at: " + debug_text(e.arrest.at) +
                 ", facing: " + core::format_float(e.arrest.facing) +
                 ", from_behind: " + (e.arrest.from_behind ? "true" : "false") + " })";
        else return "Busted";
      },
      event);
}

}  // namespace brenvik::game
