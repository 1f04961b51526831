#include "presence.hpp"

#include <algorithm>
#include <cmath>
#include <ranges>

#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/pursuit/perception.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::multisim {
namespace {

// At a car: climbing in or out of one (a clip with a car; an arrest's clip has none).
bool at_a_car(const game::ArmedNpc& npc) { return npc.clip_motion && npc.clip_motion->car; }

bool unit_sees(const game::PoliceUnit& unit, const game::Suspect& suspect,
               std::optional<std::optional<std::uint32_t>>& section, const game::FrameCollision& collision) {
  if (unit.wrecked || !unit.posed || !suspect.targetable) return false;
  if (!(game::distance(unit.position, suspect.position) <= other_police_car_range)) return false;
  // Sight and perception both; the perception's range and cone first, which refuse about half
  // of a crowd's units within 80 m without a query of the world, then the line of sight (its
  // walk fails more often than the perception's sight test), then the perception in full.
  if (!game::unit_within_perception(unit, suspect, true, true)) return false;
  if (!section) section = collision.frame_point_query_b(suspect.position);
  return game::unit_line_of_sight(unit.position, suspect.position, *section, collision) &&
         game::unit_perceives(unit, suspect, true, true, collision);
}

bool officer_sees(const OfficerSighting& officer, const Vec3& player) {
  const float dx = player.x - officer.position.x, dz = player.z - officer.position.z;
  return std::hypot(dx, dz) < other_police_officer_range &&
         dx * std::sin(officer.heading) + dz * std::cos(officer.heading) > 0;
}

}  // namespace

void collect_police_presence(const PoliceRecords& police, std::vector<PolicePresence>& out) {
  for (const auto& [player, record] : police) {
    PolicePresence& presence = out.emplace_back();
    presence.player = player;
    presence.units = record.state.units;
    for (const game::OfficerOnFoot& officer : record.state.officers) {
      const game::ArmedNpc* npc = game::find_character(record.combat, officer.npc);
      if (game::character_alive(npc) && !at_a_car(*npc)) presence.officers.push_back({npc->pos, npc->body.yaw});
    }
  }
}

void order_units_by_x(const std::vector<PolicePresence>& presence, UnitsByX& out) {
  out.entries.clear();
  out.officers.clear();
  for (std::size_t p = 0; p < presence.size(); ++p) {
    const std::vector<game::PoliceUnit>& units = presence[p].units;
    for (std::size_t u = 0; u < units.size(); ++u) {
      // Wrecked, unplaced or off every finite x, it sees no one (no distance to it is within range).
      if (units[u].wrecked || !units[u].posed || !std::isfinite(units[u].position.x)) continue;
      out.entries.push_back({units[u].position.x, static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(u)});
    }
    const std::vector<OfficerSighting>& officers = presence[p].officers;
    for (std::size_t o = 0; o < officers.size(); ++o)
      if (std::isfinite(officers[o].position.x))
        out.officers.push_back({officers[o].position.x, static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(o)});
  }
  const auto by_x = [](const UnitsByX::Entry& a, const UnitsByX::Entry& b) { return a.x < b.x; };
  std::ranges::sort(out.entries, by_x);
  std::ranges::sort(out.officers, by_x);
}

bool seen_by_other_police(const std::vector<PolicePresence>& presence, const UnitsByX* units, std::uint32_t player,
                          const game::Suspect& suspect, const game::FrameCollision& collision,
                          std::optional<std::optional<std::uint32_t>>& section) {
  const float x = suspect.position.x;
  if (units == nullptr || !std::isfinite(x)) {
    for (const PolicePresence& other : presence) {
      if (other.player == player) continue;
      for (const game::PoliceUnit& unit : other.units)
        if (unit_sees(unit, suspect, section, collision)) return true;
      for (const OfficerSighting& officer : other.officers)
        if (officer_sees(officer, suspect.position)) return true;
    }
    return false;
  }
  // Those within range lie within it along x; the margin covers the rounding of the difference
  // (the distance is at least the rounded difference along one axis).
  const auto window = [&](const std::vector<UnitsByX::Entry>& list, float range) {
    const float reach = range * 1.001f + 1e-3f * std::fabs(x) + 0.01f;
    const auto first = std::ranges::lower_bound(list, x - reach, {}, &UnitsByX::Entry::x);
    const auto last = std::ranges::upper_bound(first, list.end(), x + reach, {}, &UnitsByX::Entry::x);
    return std::ranges::subrange(first, last);
  };
  for (const UnitsByX::Entry& e : window(units->officers, other_police_officer_range))
    if (presence[e.presence].player != player && officer_sees(presence[e.presence].officers[e.unit], suspect.position))
      return true;
  if (!suspect.targetable) return false;  // no unit sees him
  const auto sees = [&](const UnitsByX::Entry& e) {
    return presence[e.presence].player != player &&
           unit_sees(presence[e.presence].units[e.unit], suspect, section, collision);
  };
  for (const UnitsByX::Entry& e : window(units->entries, other_police_car_range))
    if (sees(e)) return true;
  return false;
}

}  // namespace brenvik::multisim
