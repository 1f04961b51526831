/*
 * Gives the crews of police cars bodies in the seats while the player is near.
 * seated_officers_step first drops entries whose unit, car or character is gone, then records
 * deaths, then fills or empties cars by distance, and last poses everyone who is seated.
 * police.seated links a character to a car and a seat, and crew_count in the unit says how many
 * living officers belong there.
 */
#include "brenvik/game/police/seated/seated.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"
#include "brenvik/game/police/door_frame.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

const core::log::Logger& seated_log() {
  static const core::log::Logger logger("brenvik_game::police::seated");
  return logger;
}

// Crews are seated within 70 m and taken out beyond 85 m. A car in between, say at 78 m, keeps
// what it has, so a car hovering at one limit does not create and remove characters over and over.
constexpr float seat_radius = 70.0f;
constexpr float dissolve_radius = 85.0f;
constexpr float seat_drop = 1.03f;
constexpr float killed_driver_damage = 46.0f;  // one above the wreck threshold
constexpr std::uint32_t driver_clip = 2005, passenger_clip = 2006;
constexpr std::uint32_t dead_driver_clip = 752, dead_passenger_clip = 751;
constexpr std::uint8_t seated_mark = 1;
constexpr std::size_t kept_crew = 2;
constexpr float half_turn = 3.1415927f;

// The pointer leads into police.units and lasts only until that list changes.
PoliceUnit* unit_of(PoliceState& police, CarId car) {
  auto unit = std::find_if(police.units.begin(), police.units.end(), [&](const PoliceUnit& u) { return u.car == car; });
  return unit == police.units.end() ? nullptr : &*unit;
}

// The seat's point in the world, where the seated character's feet are.
Vec3 seat_point(const DoorFrame& frame, std::uint8_t seat) {
  const Vec3 p = frame.seat_points[seat % 2];
  // The drop is taken off in the frame's own coordinates, before the point is moved to the world,
  // so it tilts with the car.
  return door_frame_point(frame, {p.x, p.y - seat_drop, p.z});
}

float seat_heading(const DoorFrame& frame) { return std::atan2(frame.axis3[0], frame.axis3[2]); }

void remove_character(CombatState& combat, ActorId id) { remove_npc(combat, id.value); }

void keep_check(PoliceState& police, const traffic::TrafficState& traffic, CombatState& combat) {
  std::erase_if(police.seated, [&](const SeatedOfficer& s) {
    const bool keep = unit_of(police, s.car) != nullptr && traffic::find_car(traffic, s.car) &&
                      find_character(combat, s.person) != nullptr;
    // The character is removed together with its entry, since nothing in police.seated would lead
    // to it afterwards.
    if (!keep) remove_character(combat, s.person);
    return !keep;
  });
}

void deaths(PoliceState& police, CombatState& combat) {
  for (SeatedOfficer& s : police.seated) {
    // A state other than 0 marks a death already counted, so crew_count drops once per officer.
    if (s.state != 0 || character_alive(find_character(combat, s.person))) continue;
    s.state = 1;
    s.dead_time = 0;
    if (PoliceUnit* unit = unit_of(police, s.car)) {
      if (unit->crew_count > 0) --unit->crew_count;
      // A killed driver lifts the damage to at least 46 and never lowers a higher value. A killed
      // passenger leaves it alone.
      if (s.seat == 0) unit->damage = core::fmax(unit->damage, killed_driver_damage);
    }
    seated_log().info("police: the {} of {} was killed in the seat", s.seat == 0 ? "driver" : "passenger",
                      debug_text(s.car));
  }
}

// The dead count as well, so their seats are not filled again while the body is in the car.
bool has_entry(const PoliceState& police, CarId car, std::uint8_t seat) {
  return std::any_of(police.seated.begin(), police.seated.end(),
                     [&](const SeatedOfficer& s) { return s.car == car && s.seat == seat; });
}

void seat_crew(PoliceState& police, PoliceUnit& unit, const DoorFrame& frame, CombatState& combat) {
  const auto alive = std::count_if(police.seated.begin(), police.seated.end(),
                                   [&](const SeatedOfficer& s) { return s.car == unit.car && s.state == 0; });
  // This return also keeps the subtraction below from wrapping around. With a crew count of 2 and
  // nobody seated, wanted is 2 and both seats are filled; with a count of 1, only the driver's
  // seat.
  if (alive >= unit.crew_count) return;
  std::size_t wanted = unit.crew_count - static_cast<std::size_t>(alive);
  for (std::uint8_t seat = 0; seat < 2 && wanted > 0; ++seat) {
    if (has_entry(police, unit.car, seat)) continue;
    // The stored crew entry for the seat decides the model, so officers who were dissolved earlier
    // come back with the same looks. A random model is drawn only where no entry exists.
    std::string model = seat < unit.crew.size() ? unit.crew[seat].model : random_cop_model(police.rng);
    const ActorId person = spawn_police_officer(combat, std::move(model), seat_point(frame, seat), seat_heading(frame));
    if (ArmedNpc* npc = find_character(combat, person)) {
      npc->ally_slot = seated_mark;
      npc->clip_motion.reset();
    }
    police.seated.push_back({person, unit.car, 0, 0, 0, seat});
    --wanted;
  }
}

// The car's seated characters become crew entries again, the driver's first, ahead of the old
// entries; a crew keeps two entries.
void dissolve_crew(PoliceState& police, PoliceUnit& unit, CombatState& combat) {
  std::vector<SeatedOfficer> entries;
  std::erase_if(police.seated, [&](const SeatedOfficer& s) {
    if (s.car != unit.car) return false;
    entries.push_back(s);
    return true;
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SeatedOfficer& a, const SeatedOfficer& b) { return a.seat < b.seat; });
  std::vector<CrewMember> crew;
  for (const SeatedOfficer& s : entries) {
    // The dead lose their character like the others but leave no crew entry. Model and weapon are
    // read before remove_character is called.
    if (const ArmedNpc* npc = find_character(combat, s.person); npc != nullptr && s.state == 0)
      crew.push_back({npc->model, static_cast<std::uint16_t>(npc->weapon ? 1 : 0),
                      static_cast<std::uint16_t>(npc->weapon ? npc->weapon->weapon : 0)});
    remove_character(combat, s.person);
  }
  // With both officers alive, the two new entries push out the old ones. With only one alive, the
  // first old entry moves up behind it.
  crew.insert(crew.end(), unit.crew.begin(), unit.crew.end());
  if (crew.size() > kept_crew) crew.resize(kept_crew);
  unit.crew = std::move(crew);
}

// Runs in every step for a seated officer and overwrites position, yaw and movement, so no path,
// action or speed of the character can carry it out of the moving car.
void place_in_seat(CombatState& combat, const SeatedOfficer& s, const DoorFrame& frame, const SeatClip& clip) {
  ArmedNpc* npc = find_character(combat, s.person);
  if (npc == nullptr) return;
  const Vec3 at = seat_point(frame, s.seat);
  const float heading = seat_heading(frame);
  npc->ally_slot = seated_mark;
  npc->engage = false;  // police units never fire from their seats
  npc->pos = at;
  npc->body.position = at;
  npc->body.yaw = heading;
  // facing runs against the body's yaw with half a turn between them: a heading of 0 gives pi, and
  // a heading of pi gives 0.
  npc->facing = wrap_heading(half_turn - heading);
  npc->body.velocity = {};
  reset_body_motion(npc->body);
  npc->path = {};
  npc->glide.reset();
  npc->action.reset();
  npc->clip_motion = ClipMotion{clip.clip, clip.time, at.y, frame.side == 1, s.car, false};
}

}  // namespace

SeatClip seat_clip(const SeatedOfficer& officer, const CombatState& combat) {
  const bool driver = officer.seat == 0;
  if (officer.state == 0) {
    if (!driver) return {passenger_clip, 0};
    const CarClipTrack* track = lookup_by_u32(combat.clip_map, driver_clip);
    const float length = track ? track->duration : 0.0f;
    // The living driver's clip loops: with a track of 4 s, a seat time of 10 s shows second 2. The
    // length test avoids a remainder by zero when the track is missing or empty.
    return {driver_clip, length > 0 ? std::fmod(officer.seat_time, length) : 0.0f};
  }
  const std::uint32_t id = driver ? dead_driver_clip : dead_passenger_clip;
  const CarClipTrack* track = lookup_by_u32(combat.clip_map, id);
  // A death clip plays once and then holds its last moment.
  return {id, track ? core::fmin(officer.dead_time, track->duration) : officer.dead_time};
}

void seated_officers_step(PoliceState& police, float dt, traffic::TrafficState& traffic, CombatState& combat) {
  keep_check(police, traffic, combat);
  deaths(police, combat);

  for (PoliceUnit& unit : police.units) {
    // Cars that belong to a road block site are passed over, as are units not yet posed.
    if (unit.site || !unit.posed) continue;
    const std::optional<DoorFrame> frame = traffic_car_door_frame(traffic, unit.car);
    if (!frame) continue;
    const Vec3 car{frame->origin[0], frame->origin[1], frame->origin[2]};
    const float d = distance(car, police.player_pos);
    if (d <= dissolve_radius) {
      if (d <= seat_radius) seat_crew(police, unit, *frame, combat);
    } else if (std::any_of(police.seated.begin(), police.seated.end(),
                           [&](const SeatedOfficer& s) { return s.car == unit.car; })) {
      dissolve_crew(police, unit, combat);
    }
  }

  // Every seat is posed, a car without door data by the frame's defaults.
  for (SeatedOfficer& s : police.seated) {
    if (unit_of(police, s.car) == nullptr) continue;
    const std::optional<DoorFrame> frame = traffic_car_door_frame(traffic, s.car);
    if (!frame) continue;
    s.seat_time += dt;
    if (s.state == 1) s.dead_time += dt;
    place_in_seat(combat, s, *frame, seat_clip(s, combat));
  }
}

}  // namespace brenvik::game
