#include "presence.hpp"

#include <cmath>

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

bool seen_by_other_police(const std::vector<PolicePresence>& presence, std::uint32_t player,
                          const game::Suspect& suspect, const game::FrameCollision& collision) {
  std::optional<std::optional<std::uint32_t>> section;  // asked once, when a unit needs it
  for (const PolicePresence& other : presence) {
    if (other.player == player) continue;
    for (const game::PoliceUnit& unit : other.units)
      if (unit_sees(unit, suspect, section, collision)) return true;
    for (const OfficerSighting& officer : other.officers)
      if (officer_sees(officer, suspect.position)) return true;
  }
  return false;
}

}  // namespace brenvik::multisim
