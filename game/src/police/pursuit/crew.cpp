/*
 * Moves a police car's crew between its seats and the street. crew_exit turns the seated people
 * into officers on foot, or spawns them if none are seated, and puts the unit into CrewOut. From
 * then on crew_out_rule decides for that unit whether the crew goes back in, the chase resumes or
 * the unit may be dismissed. People change between police.seated and police.officers, tied to the
 * car by its id, while crew_count tells how many are aboard.
 */
#include "brenvik/game/police/pursuit/crew.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/door_frame.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/pursuit/pursuit.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

const core::log::Logger& officers_log() {
  static const core::log::Logger logger("brenvik_game::police::officers");
  return logger;
}

constexpr std::uint32_t exit_clip_driver = 1986;  // 1986 - seat
constexpr float beside_car = 1.2f;
constexpr std::uint8_t not_seated = 255;

struct SeatedPair {
  ActorId person;
  std::uint8_t seat = 0;
};

// Where the crew member of seat k stands once out.
Vec3 standing_point(const PoliceUnit& unit, const std::optional<DoorFrame>& frame, std::uint32_t k) {
  // Without a door frame the point lies 1.2 m beside the car's position, at right angles to its
  // forward direction. With forward (0, 0, 1) seat 0 stands at x + 1.2 and seat 1 at x - 1.2. A
  // forward without usable length falls back to the x axis.
  if (!frame) {
    const float len = std::hypot(unit.forward.x, unit.forward.z);
    const Vec3 across = len > 0 && std::isfinite(len) ? Vec3{-unit.forward.z / len, 0, unit.forward.x / len}
                                                      : Vec3{1, 0, 0};
    return unit.position + across * (k % 2 == 1 ? beside_car : -beside_car);
  }
  return door_standing_point(*frame, static_cast<std::uint8_t>(k % 2));
}

// Even seats play clip 1986 and odd seats 1985. The start is the seat's point taken through the
// door frame, and the heading comes from the frame's third axis.
void start_exit_clip(CombatState& combat, ActorId person, CarId car, const DoorFrame& frame, std::uint32_t seat) {
  const Vec3 seat_point = door_frame_point(frame, frame.seat_points[seat % 2]);
  start_car_clip(combat, person, car, seat_point, std::atan2(frame.axis3[0], frame.axis3[2]),
                 exit_clip_driver - seat % 2, frame.origin[1], frame.side);
}

OfficerOnFoot crew_officer(CarId car, ActorId npc, const Vec3& post) {
  OfficerOnFoot officer;
  officer.car = car;
  officer.npc = npc;
  officer.alert_time = 30.0f;
  officer.post = post;
  // Above the longest wait of 14 in officer_speech, so the officer's own timer does not hold back
  // a first line.
  officer.speech_time = 1000.0f;
  return officer;
}

// Seats the first two living crew members at once; answers how many boarded.
std::uint8_t board_at_once(PoliceState& police, CarId car, CombatState& combat) {
  std::uint8_t boarded = 0;
  // The index moves on just for skipped officers; erasing a boarded one brings the next officer to
  // the same index.
  for (std::size_t i = 0; i < police.officers.size() && boarded < 2;) {
    OfficerOnFoot& officer = police.officers[i];
    ArmedNpc* npc = find_character(combat, officer.npc);
    if (officer.car != car || !character_alive(npc)) {
      ++i;
      continue;
    }
    auto held = [&](std::uint8_t seat) {
      return std::any_of(police.seated.begin(), police.seated.end(),
                         [&](const SeatedOfficer& s) { return s.car == car && s.seat == seat; });
    };
    std::uint8_t seat = boarded;
    // The first to board wants seat 0 and the second seat 1. If seat 0 is already held and seat 1
    // is free, the first takes seat 1.
    if (held(seat) && !held(1 - seat)) seat = 1 - seat;
    police.seated.push_back({officer.npc, car, 0, 0, 0, seat});
    // Motion, order and goal from the time on foot are dropped, so they do not go on acting on a
    // seated character.
    npc->clip_motion.reset();
    npc->order = npc_order::Passive{};
    npc->goal.reset();
    // Ends the life of the officer reference, so the seated entry has to be written before this.
    police.officers.erase(police.officers.begin() + static_cast<std::ptrdiff_t>(i));
    ++boarded;
  }
  return boarded;
}

}  // namespace

void crew_exit(PoliceState& police, std::size_t index, traffic::TrafficState& traffic, CombatState& combat,
               const Suspect& suspect) {
  PoliceUnit& unit = police.units.at(index);
  std::vector<SeatedPair> pairs;
  std::erase_if(police.seated, [&](const SeatedOfficer& s) {
    // People of this car in another state than 0 stay in the seated list and are not put out here.
    if (s.car != unit.car || s.state != 0) return false;
    pairs.push_back({s.person, s.seat});
    return true;
  });
  // Sorting by seat makes the order of officers and events independent of the order in the seated
  // list.
  std::stable_sort(pairs.begin(), pairs.end(), [](const SeatedPair& a, const SeatedPair& b) { return a.seat < b.seat; });

  // Kept because the count is zeroed before the branch that spawns the crew needs it.
  const std::uint8_t old_count = unit.crew_count;
  unit.crew_count = 0;

  std::optional<DoorFrame> frame = traffic_car_door_frame(traffic, unit.car);
  // A frame that names no door side is treated like a missing one: standing points come from the
  // car's position and no exit clip is played.
  if (frame && frame->side == door_side_none) frame.reset();
  if (!frame && officers_log().enabled(core::log::Level::warn))
    officers_log().warn("police: crew of {} out without the car's frame", debug_text(unit.car));

  auto out = [&](ActorId person, std::uint32_t seat_number, const Vec3& post) {
    OfficerOnFoot officer = crew_officer(unit.car, person, post);
    if (ArmedNpc* npc = find_character(combat, person)) {
      npc->ally_slot = not_seated;  // walks on its own again
      // The crew's officers carry their model, so that a calm crew can go back to the crowd.
      officer.model = npc->model;
    }
    if (frame) start_exit_clip(combat, person, unit.car, *frame, seat_number);
    police.officers.push_back(std::move(officer));
    police.events.emplace_back(police_event::OfficerOut{person});
  };
  if (!pairs.empty()) {
    for (const SeatedPair& pair : pairs) out(pair.person, pair.seat, standing_point(unit, frame, pair.seat));
  } else {
    // Nobody was seated as a character, so the crew exists just as a number. As many officers as
    // it says are spawned, with the unit's own models first and random ones after those run out.
    for (std::uint32_t k = 0; k < old_count; ++k) {
      std::string model = k < unit.crew.size() ? unit.crew[k].model : random_cop_model(police.rng);
      const Vec3 p = standing_point(unit, frame, k);
      // Faces the suspect; 0 looks along +z, and a suspect straight along +x gives about 1.57.
      const float heading = std::atan2(suspect.position.x - p.x, suspect.position.z - p.z);
      out(spawn_police_officer(combat, std::move(model), p, heading), k, p);
    }
  }

  const auto* stopped = std::get_if<tactic::Stopped>(&unit.tactic);
  // The new value is complete before the assignment destroys the Stopped value that the pointer
  // refers to. Going from Stopped to CrewOut needs no new driving order, since both mean Halt.
  unit.tactic = tactic::CrewOut{stopped != nullptr && stopped->reboard};
}

CrewOutDecision crew_out_rule(PoliceState& police, std::size_t index, const tactic::CrewOut& crew_out,
                              CombatState& combat, const Suspect& suspect, float dist,
                              const std::optional<PoliceCamera>& camera) {
  PoliceUnit& unit = police.units.at(index);
  CrewOutDecision decision;
  bool any_alive = false;
  for (const OfficerOnFoot& officer : police.officers)
    if (officer.car == unit.car && character_alive(find_character(combat, officer.npc))) any_alive = true;

  // Going back in is worth it when the suspect drives, is not hidden and is more than 30 m away,
  // and the car still works.
  if (crew_out.reboard && suspect.in_car && !unit.wrecked && !suspect.hidden && dist > 30.0f) {
    if (police.witnesses) {
      std::uint32_t k = 0;
      for (OfficerOnFoot& officer : police.officers) {
        if (officer.car != unit.car || !character_alive(find_character(combat, officer.npc))) continue;
        // With witnesses the officers are given seats 0 and 1 in turn instead of being put inside
        // at once. One who already has a seat or is arresting keeps what it has, but still counts
        // in k.
        if (officer.seat == officer_no_seat && officer.mode != officer_mode::arresting) officer.seat = static_cast<std::uint8_t>(k % 2);
        ++k;
      }
      // No one is left to drive, so the wish to reboard is dropped.
      if (!any_alive && unit.crew_count == 0) decision.tactic = tactic::CrewOut{false};
    } else if (!unit.in_view) {
      if (!any_alive) {
        decision.tactic = tactic::CrewOut{false};
      } else {
        unit.crew_count = board_at_once(police, unit.car, combat);
        // Otherwise a stuck time above 2 s would send the unit from Chase straight back to Stopped
        // in pursuit_step.
        unit.stuck_time = 0;
        decision.tactic = tactic::Chase{};
      }
    }
  }
  if (police.witnesses && !any_alive && unit.crew_count != 0) decision.tactic = tactic::Chase{};
  const bool crew_on_foot = std::any_of(police.officers.begin(), police.officers.end(),
                                        [&](const OfficerOnFoot& o) { return o.car == unit.car; });
  // Officers still listed for the car, dead ones included, keep the unit from being dismissed.
  if (crew_on_foot) return decision;
  decision.dismissed = unit_dismissed(unit, dist, 120.0f, camera);
  return decision;
}

}  // namespace brenvik::game
