/*
 * Runs the police officers who are on foot: what they notice, whom they chase or arrest, how they
 * return to their cars, and what they say. officers_on_foot lets each living officer board or act,
 * then spreads sightings, and only at the end takes officers off the list, seating those who
 * boarded. officers_speech goes over the same list and uses the modes and timers left there to
 * choose remarks. An officer and its character are separate records joined by id, so the character
 * is looked up anew in each pass.
 */
#include "brenvik/game/police/officers/on_foot.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"
#include "brenvik/game/police/door_frame.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/officers/speech.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint8_t alerted = 2;
constexpr float aim_height = 1.2f;
constexpr float eye_height = 1.6f;
constexpr float near_sight = 3.0f;
constexpr float calm_sight = 30.0f, alert_sight = 40.0f;
constexpr float shot_alarm = 30.0f;
constexpr float seen_alert_time = 30.0f;
constexpr float alarm_alert_time = 28.0f;
constexpr float sighting_reach = 18.0f;
constexpr float leave_distance = 250.0f;
constexpr float arrest_reach = 1.5f;
constexpr float arrest_health = 49.0f;
constexpr float door_reach = 0.4f;
constexpr float pi_f = 3.1415927f;
constexpr std::uint32_t climb_in_passenger = 1970, climb_in_driver = 1977;
constexpr std::uint32_t arrest_from_behind = 2060, arrest_from_front = 2062;
constexpr std::size_t police_alarm_entry = 1;
constexpr float officer_down_window = 1.5f;
constexpr float near_officer = 8.0f;
constexpr float post_reach = 13.0f;
constexpr float off_heading = 0.70710677f;
constexpr std::uint8_t remark_general = 2, remark_arrest = 7, remark_struck = 12, remark_mode = 13,
                       remark_officer_down = 14, remark_post = 15;

// Carries a boarding from the decision pass to the removal pass, since the officer's own seat is
// cleared in between.
struct Boarded {
  ActorId npc;
  CarId car;
  std::uint8_t seat = 0;
};

// A character playing a clip is not free, and boarding and most decisions wait until the clip is
// gone.
bool is_free(const ArmedNpc& npc) { return !npc.clip_motion; }

Vec3 heading_dir(float h) { return {std::sin(h), 0, std::cos(h)}; }

// (x, 0, z) normalised, or zero.
Vec3 level_unit(const Vec3& a) {
  const float len = std::hypot(a.x, a.z);
  if (!(len > 0) || !std::isfinite(len)) return {};
  return {a.x / len, 0, a.z / len};
}

float wrap_angle(float a) {
  // The remainder lies within one full turn either way, so a single correction is enough: 3pi/2
  // becomes -pi/2.
  a = std::fmod(a, 2 * pi_f);
  if (a > pi_f) a -= 2 * pi_f;
  if (a <= -pi_f) a += 2 * pi_f;
  return a;
}

bool clear_ray(const FrameCollision& collision, const Vec3& from, const Vec3& to) {
  const Vec3 w = to - from;
  const float len = length(w);
  // A zero or non-finite distance counts as clear, which also avoids dividing by it.
  if (!(len > 0) || !std::isfinite(len)) return true;
  return !collision.frame_raycast(from, w * (1.0f / len), len).hit();
}

// Leaves the order and any clip alone; callers set those themselves.
void clear_movement(ArmedNpc& npc) {
  npc.body.velocity = {};
  reset_body_motion(npc.body);
  npc.path = {};
  npc.glide.reset();
  npc.action.reset();
}

// Writes both copies of the position and heading, so that the character and its body agree.
void place(ArmedNpc& npc, const Vec3& at, float yaw) {
  npc.pos = at;
  npc.body.position = at;
  npc.body.yaw = yaw;
  npc.facing = wrap_heading(pi_f - yaw);
}

// Approach orders are compared by distance and GoTo orders by point; other orders are equal as
// soon as their kind matches.
bool same_goal(const NpcOrder& a, const NpcOrder& b) {
  if (a.index() != b.index()) return false;
  if (const auto* pa = std::get_if<npc_order::Approach>(&a)) return pa->distance == std::get<npc_order::Approach>(b).distance;
  if (const auto* ga = std::get_if<npc_order::GoTo>(&a)) return ga->point == std::get<npc_order::GoTo>(b).point;
  return true;
}

// Replaces the goal unless it is the same; a fresh goal makes a free living character Idle.
void set_goal(ArmedNpc& npc, NpcOrder goal) {
  // Officers are given their goal anew on each tick, so without this test a running order would be
  // put back to Idle each time.
  if (same_goal(npc.order, goal)) return;
  npc.order = std::move(goal);
  if (character_alive(&npc) && is_free(npc)) npc.state = npc_state::Idle{};
}

// Walks back to the car's door or climbs in; answers false when the officer gives up boarding,
// true when the rest of its tick is done (walking, climbing in or boarded).
enum class BoardStep { gave_up, busy, boarded };
BoardStep board(OfficerOnFoot& officer, ArmedNpc& npc, const traffic::TrafficState& traffic, CombatState& combat,
                const Suspect& suspect) {
  const std::optional<DoorFrame> frame = traffic_car_door_frame(traffic, *officer.car);
  // Boarding is also dropped when the player leaves the car before the officer has reached the
  // door.
  if (!frame || frame->side == door_side_none || !(officer.at_door || suspect.in_car)) return BoardStep::gave_up;
  // The caller skips officers whose clip is still playing, so being at the door and free means the
  // climb is over.
  if (officer.at_door) return BoardStep::boarded;
  const std::uint8_t seat = officer.seat;
  // The quarter turn makes the officer face the car: with side 1 and seat 0 the officer stands on
  // the +x side, and a car heading of 0 gives -pi/2, which looks towards -x.
  const float s = (frame->side == 1) == (seat == 0) ? 1.0f : -1.0f;
  const Vec3 point = door_standing_point(*frame, seat);
  const float yaw = wrap_angle(std::atan2(frame->axis3[0], frame->axis3[2]) + s * (-pi_f / 2));
  if (flat_distance(npc.pos, point) <= door_reach) {
    // Set before the clip starts, so the next call after the clip reports the officer as boarded.
    officer.at_door = true;
    place(npc, {point.x, npc.pos.y, point.z}, yaw);
    clear_movement(npc);
    const std::uint32_t clip = seat == 0 ? climb_in_driver : climb_in_passenger;
    npc.clip_motion = ClipMotion{clip, 0, npc.pos.y, frame->side == 1, *officer.car, false};
    if (!lookup_by_u32(combat.clip_map, clip)) npc.clip_motion.reset();  // free again at once
    return BoardStep::busy;
  }
  // The point is worked out anew on each call, so the walk follows a car that has moved.
  set_goal(npc, npc_order::GoTo{point, false});
  npc.hold_fire = true;
  npc.engage = false;
  return BoardStep::busy;
}

// Either a shot fired within 30 units or a hit on this character is enough; the caller lists only
// hits by attacker 0.
bool alarmed(const ArmedNpc& npc, std::span<const Vec3> shots, std::span<const std::uint32_t> hits) {
  return std::any_of(shots.begin(), shots.end(), [&](const Vec3& s) { return distance(s, npc.pos) < shot_alarm; }) ||
         std::find(hits.begin(), hits.end(), npc.id) != hits.end();
}

void make_arrest(PoliceState& police, OfficerOnFoot& officer, ArmedNpc& npc, CombatState& combat,
                 const Suspect& suspect, const Vec3& to_player) {
  // A positive dot product means the player looks the same way as the officer approaches, so the
  // officer is behind. The player then keeps its heading; otherwise it is turned to face the
  // officer.
  const bool from_behind = dot(to_player, suspect.heading) > 0;
  const float facing = from_behind ? std::atan2(suspect.heading.x, suspect.heading.z)
                                   : std::atan2(-to_player.x, -to_player.z);
  police.arrest = Arrest{officer.npc, suspect.position, facing, from_behind};
  officer.mode = officer_mode::arresting;
  officer.mode_time = 0;
  officer.mode_changed = true;
  // Turns the officer towards the player and stops it before the clip begins, so that no old
  // movement runs on under the clip.
  place(npc, npc.pos, std::atan2(to_player.x, to_player.z));
  clear_movement(npc);
  npc.clip_motion = ClipMotion{from_behind ? arrest_from_behind : arrest_from_front, 0, npc.pos.y, false,
                               std::nullopt, false};
  combat.player.flags[player_arrested_flag] = 1;
  combat.player.weapon.reset();
  combat.arrest_values = {2, 2};
  police.events.emplace_back(police_event::Arrested{*police.arrest});
}

// The decisions of one officer whose character is alive.
void act(PoliceState& police, OfficerOnFoot& officer, ArmedNpc& npc, float dt, CombatState& combat,
         const FrameCollision& collision, const Suspect& suspect, bool hostile, std::span<const Vec3> shots,
         std::span<const std::uint32_t> hits, std::vector<Vec3>& sightings) {
  officer.mode_time += dt;
  // An arresting officer passes even during its clip, because its mode returns to idle below once
  // the clip has ended.
  if (!is_free(npc) && officer.mode != officer_mode::arresting) return;
  if (alarmed(npc, shots, hits)) {
    officer.alert = alerted;
    officer.alert_time = std::fmax(officer.alert_time, alarm_alert_time);
  }
  // A hidden player rules out acting, and hostility allows it outright. In between, the officer
  // must have noticed the player, be alerted, or face a threat.
  const bool may_act = suspect.hidden || hostile
                           ? !suspect.hidden
                           : officer.noticed || suspect.threat || officer.alert == alerted;

  const Vec3 to = suspect.position - npc.pos;
  const float d = std::hypot(to.x, to.z);
  const Vec3 dir = level_unit(to);
  // Cosine of the angle between the officer's heading and the player, so f >= 0 means the front
  // half.
  const float f = dot(heading_dir(npc.body.yaw), dir);
  const Vec3 eye = npc.pos + Vec3{0, eye_height, 0};
  const Vec3 aim = suspect.position + Vec3{0, aim_height, 0};

  enum class Next { see, not_seeing, hold };
  Next next = Next::not_seeing;
  if (!police.arrest && suspect.targetable) {
    // Within 3 units neither heading nor a clear line matters. Farther out the player must be in
    // front, in reach and unobstructed, with a reach of 40 for an alerted officer and 30 for a
    // calm one.
    if (d < near_sight) {
      if (may_act) {
        next = Next::see;
      } else {
        officer.alert_time = std::fmax(0.0f, officer.alert_time - dt);
        // The alert time has already been lowered here, and hold keeps the branch below from
        // taking dt off a second time.
        next = Next::hold;
      }
    } else {
      const float reach = officer.alert == alerted ? alert_sight : calm_sight;
      if (f >= 0 && d < reach && may_act && clear_ray(collision, eye, aim)) next = Next::see;
    }
  }
  bool chase = false;
  if (next == Next::see) {
    // Seeing refills the time to 30, so an unbroken view shares its sighting once. An officer
    // alerted by others starts at 28 and shares again on seeing the player itself.
    if (officer.alert_time < 29.8f) sightings.push_back(npc.pos);
    officer.alert = alerted;
    officer.alert_time = seen_alert_time;
    chase = true;  // seeing requires that it may act
  } else if (next == Next::not_seeing) {
    officer.alert_time = std::fmax(0.0f, officer.alert_time - dt);
    // The chase goes on out of sight until the alert time runs out, up to 30 seconds after the
    // last view.
    chase = may_act && officer.alert_time > 0 && suspect.targetable;
  }

  std::uint8_t mode = officer_mode::idle;
  NpcOrder goal = npc_order::Passive{};
  bool chose_chase = false;
  if (officer.mode == officer_mode::arresting) {
    mode = is_free(npc) ? officer_mode::idle : officer_mode::arresting;
  } else if (chase) {
    // Once an arrest stands, the other officers stop chasing and fall back to a passive order.
    if (police.arrest) {
      mode = officer_mode::idle;
    } else {
      mode = officer_mode::chasing;
      // On foot the distance of 1.2 lies inside the arrest reach of 1.5, so a completed approach
      // brings an arrest within range.
      goal = npc_order::Approach{suspect.in_car ? 4.0f : 1.2f};
      chose_chase = true;
    }
  }
  // The timer restarts only on a real change; mode_changed stays set for officers_speech to use.
  if (mode != officer.mode) {
    officer.mode = mode;
    officer.mode_time = 0;
    officer.mode_changed = true;
  }
  set_goal(npc, std::move(goal));
  npc.police_flag = true;
  npc.hold_fire = !(suspect.in_car || hostile || suspect.threat);
  // At a health of 49 or less the officer stops engaging, which is the same limit at which the
  // arrest below becomes possible.
  npc.engage = chose_chase && suspect.health > arrest_health;

  // Needs a chase chosen in this tick and no arrest yet. Since make_arrest fills police.arrest at
  // once, officers handled later in the same pass cannot make a second one.
  const bool may_arrest = chose_chase && !police.arrest && !suspect.in_car && suspect.targetable &&
                          !combat.arrest_blocks[0] && !combat.arrest_blocks[1] && suspect.health <= arrest_health &&
                          d <= arrest_reach && f >= 0 && clear_ray(collision, eye, aim);
  if (may_arrest) make_arrest(police, officer, npc, combat, suspect, dir);
}

void seat_boarded(PoliceState& police, const Boarded& b, CombatState& combat) {
  auto taken = [&](std::uint8_t seat) {
    return std::any_of(police.seated.begin(), police.seated.end(),
                       [&](const SeatedOfficer& s) { return s.car == b.car && s.seat == seat; });
  };
  std::uint8_t seat = b.seat;
  // A taken seat is swapped for the other one if that is free: wanting seat 0 while only 0 is
  // taken gives seat 1. With both taken the wanted seat is kept.
  if (taken(seat) && !taken(1 - seat)) seat = static_cast<std::uint8_t>(1 - seat);
  police.seated.push_back({b.npc, b.car, 0, 0, 0, seat});
  if (ArmedNpc* npc = find_character(combat, b.npc)) {
    npc->clip_motion.reset();
    npc->ally_slot = 1;
  }
}

}  // namespace

// Works in passes over police.officers and only notes indices for removal, so the list keeps its
// order and size until the last pass. Characters also stay in place until then, which keeps the
// pointers found in each pass usable.
void officers_on_foot(PoliceState& police, float dt, traffic::TrafficState& traffic, CombatState& combat,
                      const FrameCollision& collision, const Suspect& suspect,
                      std::span<const CombatEvent> combat_events) {
  // The lists keep their storage between calls on a thread, so they must be emptied before use or
  // the last tick's shots and removals would count again.
  thread_local std::vector<Vec3> shots;
  thread_local std::vector<std::uint32_t> hits;
  thread_local std::vector<Vec3> sightings;
  thread_local std::vector<Boarded> boarded;
  thread_local std::vector<std::size_t> removed;
  shots.clear();
  hits.clear();
  sightings.clear();
  boarded.clear();
  removed.clear();
  for (const CombatEvent& e : combat_events) {
    if (const auto* shot = std::get_if<ShotEvent>(&e.payload); shot && e.kind == combat_event::shot)
      shots.push_back(shot->origin);
    if (const auto* hit = std::get_if<HitEvent>(&e.payload); hit && e.kind == combat_event::hit && hit->attacker == 0)
      hits.push_back(hit->target);
  }
  // High heat alone is not hostility; a pursuit or chased_seen must also hold.
  const bool hostile = police.heat >= police.hostile_heat && (police.pursuit || police.chased_seen);

  for (std::size_t i = 0; i < police.officers.size(); ++i) {
    OfficerOnFoot& officer = police.officers[i];
    ArmedNpc* npc = find_character(combat, officer.npc);
    if (npc == nullptr) {
      removed.push_back(i);
      continue;
    }
    // Dead officers stay on the list, where officers_speech counts their dead_time, until the
    // distance check or the loss of their character removes them.
    if (!character_alive(npc)) continue;
    if (officer.seat != officer_no_seat && officer.car) {
      if (!is_free(*npc)) continue;
      const BoardStep step = board(officer, *npc, traffic, combat, suspect);
      if (step == BoardStep::busy) continue;
      if (step == BoardStep::boarded) {
        // The crew count rises now, while the seat itself is given out in the removal pass.
        for (PoliceUnit& unit : police.units)
          if (unit.car == *officer.car) {
            ++unit.crew_count;
            break;
          }
        boarded.push_back({officer.npc, *officer.car, officer.seat});
        officer.seat = officer_no_seat;
        removed.push_back(i);
        continue;
      }
      // Giving up clears the seat, so the officer acts on foot from this tick on and does not try
      // to board again.
      officer.seat = officer_no_seat;
      officer.at_door = false;
    }
    act(police, officer, *npc, dt, combat, collision, suspect, hostile, shots, hits, sightings);
  }

  // Runs after all officers have acted, so a sighting reaches those earlier in the list too. An
  // officer within 18 units gets at least 28 seconds of alert time, and a longer one is kept.
  for (OfficerOnFoot& officer : police.officers) {
    const ArmedNpc* npc = find_character(combat, officer.npc);
    if (!character_alive(npc)) continue;
    if (std::any_of(sightings.begin(), sightings.end(),
                    [&](const Vec3& s) { return distance(s, npc->pos) < sighting_reach; })) {
      officer.alert = alerted;
      officer.alert_time = std::fmax(officer.alert_time, alarm_alert_time);
    }
  }

  for (std::size_t i = 0; i < police.officers.size(); ++i) {
    OfficerOnFoot& officer = police.officers[i];
    const ArmedNpc* npc = find_character(combat, officer.npc);
    if (npc == nullptr) continue;
    // Distance removes only officers without a site. Those with a model are released once idle and
    // calm, their place and heading being copied out before the character is deleted.
    if (!officer.site && distance(npc->pos, suspect.position) > leave_distance) {
      removed.push_back(i);
    } else if (officer.model && officer.mode == officer_mode::idle && officer.alert_time <= 0 && character_alive(npc)) {
      police.released.push_back({*officer.model, npc->pos, npc->body.yaw});
      removed.push_back(i);
    }
  }

  // An index can be noted twice, for example by boarding and again by distance, so duplicates go
  // first. Removal runs from the back and fills each gap with the last officer: taking 3 and 1 out
  // of five moves 4 into slot 3, then that one into slot 1.
  std::sort(removed.begin(), removed.end());
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    const OfficerOnFoot officer = std::move(police.officers[*it]);
    // Skipped for the last officer, who would otherwise be moved onto itself.
    if (*it + 1 != police.officers.size()) police.officers[*it] = std::move(police.officers.back());
    police.officers.pop_back();
    const auto b = std::find_if(boarded.begin(), boarded.end(), [&](const Boarded& x) { return x.npc == officer.npc; });
    // An officer who boarded keeps its character and gets a seat; for the others the character is
    // removed as well.
    if (b != boarded.end())
      seat_boarded(police, *b, combat);
    else
      remove_npc(combat, officer.npc.value);
  }

  // Refreshed on each call while anyone is chasing. heat_step takes at most 0.2 off per step, so
  // the alarm outlasts the chase by about ten steps or more.
  if (std::any_of(police.officers.begin(), police.officers.end(), [](const OfficerOnFoot& o) { return o.mode == officer_mode::chasing; }))
    police.alarms[police_alarm_entry] = 2.0f;
}

void officers_speech(PoliceState& police, float dt, CombatState& combat, const Suspect& suspect,
                     const std::optional<PoliceCamera>& camera, std::span<const CombatEvent> combat_events,
                     std::span<const Vec3> pedestrians, SpeechRecord speech, VoiceFlags& voice) {
  // Timers advance for the whole list before any remark is chosen, so the result does not depend
  // on an officer's place in it.
  for (OfficerOnFoot& officer : police.officers) {
    officer.speech_time += dt;
    officer.mode_time += dt;
    if (!character_alive(find_character(combat, officer.npc))) officer.dead_time += dt;
  }
  auto remark = [&](std::size_t i, std::uint8_t kind, bool force) {
    officer_speech(police, i, kind, force, combat, suspect, camera, speech, voice);
  };
  auto live_officer_near = [&](std::size_t self, const Vec3& at, const std::optional<Vec3>& away_from_heading)
      -> std::optional<std::size_t> {
    // Returns the first match in list order, not the nearest. With a heading given, officers
    // within 45 degrees of it are passed over, since 0.7071 is the cosine of 45 degrees.
    for (std::size_t k = 0; k < police.officers.size(); ++k) {
      if (k == self) continue;
      const ArmedNpc* other = find_character(combat, police.officers[k].npc);
      if (!character_alive(other) || distance(other->pos, at) >= near_officer) continue;
      if (away_from_heading && !(dot(level_unit(other->pos - at), *away_from_heading) < off_heading)) continue;
      return k;
    }
    return std::nullopt;
  };

  // Officer down: the first live officer near a fresh body, not where the body faced, may call it.
  for (std::size_t i = 0; i < police.officers.size(); ++i) {
    const OfficerOnFoot& down = police.officers[i];
    if (!(down.dead_time > 0 && down.dead_time <= officer_down_window)) continue;
    const ArmedNpc* body = find_character(combat, down.npc);
    if (body == nullptr) continue;
    const auto witness = live_officer_near(i, body->pos, heading_dir(body->body.yaw));
    if (!witness) continue;
    // The call is made on an even draw only, but the loop ends either way, so at most one body is
    // remarked on per call.
    if (police.rng.next() % 2 == 0) remark(*witness, remark_officer_down, true);
    break;
  }

  for (std::size_t i = 0; i < police.officers.size(); ++i) {
    OfficerOnFoot& officer = police.officers[i];
    const ArmedNpc* npc = find_character(combat, officer.npc);
    if (!character_alive(npc)) continue;
    // Gives each officer its own waiting times, so that they do not all speak together: a hash of
    // 7 waits 7 seconds at a post and 15 between general remarks.
    const std::uint32_t h = officer_hash(officer.npc);
    if (officer.mode == officer_mode::idle) {
      officer.previous_mode = officer_mode::idle;
      continue;
    }
    // The old mode is kept for the last test, where entering a new mode allows a general remark
    // without the wait.
    const std::uint8_t remembered = officer.previous_mode;
    officer.previous_mode = officer.mode;
    // The cases from here down are in order of precedence, and each one that speaks ends the
    // officer's turn, so it makes at most one of these remarks per call.
    const bool struck = std::any_of(combat_events.begin(), combat_events.end(), [&](const CombatEvent& e) {
      const auto* blow = std::get_if<PlayerBlowEvent>(&e.payload);
      return e.kind == combat_event::player_blow && blow != nullptr && blow->npc == officer.npc.value;
    });
    if (struck) {
      remark(i, remark_struck, false);
      continue;
    }
    if (officer.mode == officer_mode::arresting) {
      remark(i, remark_arrest, false);
      continue;
    }
    if (officer.mode_changed && suspect.targetable && !police.busted_raised) {
      // With a chance of 1 in 200 per call, the flag stays set and the remark is tried again later
      // until it succeeds or the officer goes idle. The draw is taken before the search for a
      // colleague.
      if (police.rng.next() % 200 == 0 && live_officer_near(i, npc->pos, std::nullopt)) {
        officer.mode_changed = false;
        remark(i, remark_mode, false);
        continue;
      }
    }
    // Applies near the officer's own post after 6 to 8 seconds in the mode. Someone must be within
    // 8 units and more than 45 degrees off the officer's heading; resetting mode_time then starts
    // the wait again.
    if (officer.site && distance(officer.post, npc->pos) < post_reach &&
        officer.mode_time > static_cast<float>(h % 3 + 6)) {
      const Vec3 facing = heading_dir(npc->body.yaw);
      const bool someone = std::any_of(pedestrians.begin(), pedestrians.end(), [&](const Vec3& p) {
        return distance(p, npc->pos) < near_officer && dot(level_unit(p - npc->pos), facing) < off_heading;
      });
      if (someone) {
        officer.mode_time = 0;
        remark(i, remark_post, false);
        continue;
      }
    }
    if (officer.mode == remembered && officer.speech_time <= static_cast<float>(h % 5 + 13)) continue;
    remark(i, remark_general, false);
  }
}

}  // namespace brenvik::game
