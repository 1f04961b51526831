// The rules by which a unit in one of the chasing tactics picks its next tactic and its car's
// driving command, each a first-match list.

#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/police/pursuit/pursuit.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "pursuit_frame.hpp"

namespace brenvik::game::pursuit_rules {
namespace {

// Slot k lies at angle k * pi/4 from the world's +x axis towards +z, 5 m from the player, so the
// ring of slots does not turn with the player's heading.
constexpr float slot_angle = 0.785398f;  // pi / 4
constexpr float slot_distance = 5.0f;

float planar_length(const Vec3& a) { return std::sqrt(a.x * a.x + a.z * a.z); }

// The unit's horizontal forward, normalised, or (0, 1) when it cannot be.
std::pair<float, float> unit_heading(const PoliceUnit& unit) {
  const float len = std::sqrt(unit.forward.x * unit.forward.x + unit.forward.z * unit.forward.z);
  const float r = 1.0f / len;
  // A zero vector gives an infinite r, and a not-a-number or enormous length also fails isnormal,
  // so no caller ever multiplies by an unusable factor.
  if (!(std::isnormal(r) && r > 0)) return {0.0f, 1.0f};
  return {unit.forward.x * r, unit.forward.z * r};
}

// Signed speed along the heading: sideways sliding adds nothing, and a reversing unit gets a
// negative value.
float forward_speed(const PoliceUnit& unit) {
  const auto [hx, hz] = unit_heading(unit);
  return unit.velocity.x * hx + unit.velocity.z * hz;
}

Decision go_to(std::optional<PoliceTactic> tactic, const Vec3& point, float speed) {
  return {std::move(tactic), command::GoTo{point, speed}};
}

// The order matters: after the two g.ahead tests the unit is known not to be ahead, so the
// Alongside and Trail choices below need no check of their own for that.
Decision chase_rule(const PoliceUnit& unit, PlayerFrame& frame, const UnitGeometry& g, const Suspect& suspect,
                    std::size_t trail_points) {
  if (unit.crew_count == 0) return {tactic::Stopped{0, false, false}, command::None{}};
  if (!suspect.in_car || (frame.u < 100 && g.dist < 30.0f)) return {tactic::BoxIn{0}, command::None{}};
  if (g.ahead && g.facing <= 0) return {uturn_towards(unit, suspect), command::None{}};
  if (g.ahead) {
    const float lat = std::fabs(dot(frame.s, g.d));
    const float vdot = unit.velocity.x * frame.v.x + unit.velocity.z * frame.v.z;
    // 0.00374544 is speed_unit squared, so the last term is vdot in squared speed units, negated
    // and scaled by 1/10000. Closing head-on lengthens the blocking distance: both at 20 m/s with
    // lat 2 gives 2 + 10 + 10.7, about 22.7 m, while driving the same way shortens it down to the
    // 15 m floor.
    const float threshold = core::fmax(15.0f, lat + 10.0f + (vdot / -0.00374544f) / 100.0f * 0.01f);
    if (g.dist < threshold) return {tactic::Block{1.5f, target_side(unit, suspect)}, command::None{}};
    return go_to(std::nullopt, frame.side_point,
                 speed_unit * (10 * g.dist + core::fclamp(frame.u + 200, 300.0f, 600.0f)));
  }
  if (g.dist < 15.0f) {
    if (const auto side = claim_side(unit.car, false, frame.room_negative, frame.room_positive, frame.claims))
      return {tactic::Alongside{*side, 0}, command::None{}};
    return chase_to_player(frame, g, frame.u);
  }
  // Following the trail needs all three: a gap over 30 m, more than 2 s hidden and at least two
  // trail points. Otherwise the unit heads straight for the player.
  if (g.dist > 30.0f && unit.hidden_time > 2.0f && trail_points > 1)
    return {tactic::Trail{0, g.dist}, command::FollowTrail{}};
  return chase_to_player(frame, g, frame.u);
}

Decision box_in_rule(const PoliceUnit& unit, const tactic::BoxIn& box, PlayerFrame& frame, const UnitGeometry& g,
                     const Suspect& suspect, float dt) {
  const float time = box.time + dt;
  if (suspect.in_car && g.ahead && g.facing <= 0) return {uturn_towards(unit, suspect), command::None{}};
  // Boxing in starts below 100 units within 30 m but ends only above 200 units beyond 30 m, and
  // the gap between the limits stops the tactic flipping back and forth. On foot u_car is 0, so
  // this exit never applies.
  if (frame.u_car > 200 && g.dist > 30.0f) return chase_to_player(frame, g, frame.u);

  // The free slot facing the unit best; the higher slot on equal dot products.
  Vec3 q = frame.p;
  std::optional<std::size_t> best;
  float best_dot = 0;
  const Vec3 from_player = unit.position - frame.p;
  for (std::size_t k = 0; k < frame.slots.size(); ++k) {
    if (frame.slots[k]) continue;
    const float a = static_cast<float>(k) * slot_angle;
    // Dot product of the slot's direction with the line from player to unit, so the largest value
    // is the slot on the unit's own side. A unit straight towards +z gets slot 2, if free, and
    // aims 5 m to that side of the player.
    const float c = std::cos(a) * from_player.x + std::sin(a) * from_player.z;
    if (!best || c >= best_dot) {
      best = k;
      best_dot = c;
    }
  }
  if (best) {
    // Marked in the shared frame so that a unit handled later with the same frame picks another
    // slot. With all eight taken, q stays at the player's position.
    frame.slots[*best] = true;
    const float a = static_cast<float>(*best) * slot_angle;
    q = {frame.p.x + slot_distance * std::cos(a), frame.p.y, frame.p.z + slot_distance * std::sin(a)};
  }
  const float to_slot = planar_length(q - unit.position);

  // In a car the unit must come within 2 m of its slot, but after 5 s 10 m will do, so one that
  // cannot quite get there still stops. For a player on foot 20 m is enough.
  const float radius = suspect.in_car ? (time > 5.0f ? 10.0f : 2.0f) : 20.0f;
  if (to_slot < radius)
    return {tactic::Stopped{suspect.in_car && time < 5.0f ? 1.0f : 0.0f, true, false}, command::None{}};
  float gain = 0;
  if (suspect.in_car) {
    const auto [hx, hz] = unit_heading(unit);
    // The player's speed along the unit's heading is added to the approach speed, so a slot that
    // moves away is still closed on at 10 units per metre. Movement towards the unit counts as 0.
    gain = core::fmax(0.0f, frame.v.x * hx + frame.v.z * hz);
  }
  return go_to(tactic::BoxIn{time}, q, speed_unit * (10 * to_slot + gain / speed_unit));
}

Decision alongside_drive(const PoliceUnit& unit, PoliceTactic tactic, float side, const PlayerFrame& frame,
                         const UnitGeometry& g) {
  const Vec3 q = frame.p + frame.f * (g.hs + 5.0f) + frame.s * (side * 2.5f);
  const auto [hx, hz] = unit_heading(unit);
  // Cosine of the angle between the two headings. It scales the speed down as the unit turns
  // across the player's course, and the floor of 0 below stops it asking for a negative speed when
  // facing the other way.
  const float align = hx * frame.f.x + hz * frame.f.z;
  // The surplus over the player's speed is 50 units when level, grows by 40 per metre behind and
  // reaches its cap of 200 at 3.75 m.
  const float pace = frame.u + core::fmin(200.0f, 50.0f + (100.0f * core::fmax(g.along, 0.0f)) / 2.5f);
  return go_to(std::move(tactic), q, speed_unit * core::fmax(0.0f, align * pace));
}

// Returns a reference so that callers write the claim into the shared frame. A side of 0 counts as
// negative.
std::optional<CarId>& claim_of(SideClaims& claims, float side) { return side > 0 ? claims.positive : claims.negative; }

Decision alongside_rule(const PoliceUnit& unit, const tactic::Alongside& alongside, PlayerFrame& frame,
                        const UnitGeometry& g, float dt) {
  if (g.dist > 20.0f || frame.u_car < 100) return chase_to_player(frame, g, frame.u_car);
  std::optional<CarId>& claim = claim_of(frame.claims, alongside.side);
  const float room = alongside.side > 0 ? frame.room_positive : frame.room_negative;
  // A claim held by this same car does not block it. Blocked time adds up in squeeze, which clear
  // ticks carry on unchanged, and a total above 0.5 s sends the unit to DropBack.
  if ((claim && *claim != unit.car) || room <= 2.5f) {
    const float squeeze = alongside.squeeze + dt;
    if (squeeze > 0.5f) return {tactic::DropBack{}, command::None{}};
    return alongside_drive(unit, tactic::Alongside{alongside.side, squeeze}, alongside.side, frame, g);
  }
  claim = unit.car;
  if (g.along < 0) return {tactic::CutIn{alongside.side, 0}, command::None{}};
  return alongside_drive(unit, alongside, alongside.side, frame, g);
}

Decision cut_in_rule(const PoliceUnit& unit, const tactic::CutIn& cut, PlayerFrame& frame, const UnitGeometry& g,
                     const Suspect& suspect, float dt) {
  const float time = cut.time + dt;
  if (time > 5.0f) return {tactic::DropBack{}, command::None{}};
  // The cut-in holds only while the player drives, the unit is fast enough, near and has the
  // player in the 30-degree cone ahead of it.
  const auto [hx, hz] = unit_heading(unit);
  const bool holds = suspect.in_car && forward_speed(unit) / speed_unit >= 100 && g.dist <= 20.0f &&
                     hx * g.d.x + hz * g.d.z > 0.866f * g.dist;
  if (!holds) return chase_to_player(frame, g, frame.u_car);
  claim_of(frame.claims, cut.side) = unit.car;
  // Measured from the player and never negative, so the target below lies hs + 5 m beyond
  // whichever of the two is further forward.
  const float ahead_by = core::fmax(dot(frame.f, unit.position - frame.p), 0.0f);
  if (ahead_by > 5.0f && g.facing <= 0 && g.ahead) return {uturn_towards(unit, suspect), command::None{}};
  // Both the count and the vector's size are tested before crew[1] is read; keep them ahead of the
  // index.
  const bool armed = unit.crew_count >= 2 && unit.crew.size() >= 2 && unit.crew[1].armed != 0 &&
                     unit.crew[1].weapon == 2 && cut.side > 0;
  float offset = 2.5f;
  // Unless armed or well behind, the lateral offset shrinks from 2.5 m to 0.17 m over the first
  // half second, bringing the target almost in front of the player. At 0.25 s m is 0.5 and the
  // offset 1.335 m.
  if (!(g.along > 0.5f * g.dist || armed)) {
    const float m = core::fclamp(2 * time, 0.0f, 1.0f);
    offset = 2.5f * (1 - m) + 0.17f * m;
  }
  const Vec3 q = frame.p + frame.f * (ahead_by + g.hs + 5.0f) + frame.s * (cut.side * offset);
  const float pace = armed ? frame.u : frame.u + 100;
  return go_to(tactic::CutIn{cut.side, time}, q, speed_unit * (10 * planar_length(q - unit.position) + pace));
}

Decision drop_back_rule(const PoliceUnit& unit, PlayerFrame& frame, const UnitGeometry& g) {
  if (g.along < 0 || frame.u_car < 100 || g.along > 4 * g.hs) return chase_to_player(frame, g, frame.u_car);
  const float s = dot(frame.s, unit.position - frame.p) < 0 ? -1.0f : 1.0f;
  // The point lies on the unit's current side, 10 m ahead of the unit along the player's forward
  // axis. With the player at 500 units and 10 m to go, the speed is 100 + 200 = 300 units, so the
  // unit falls behind.
  const Vec3 q = frame.p + frame.f * (10.0f - g.along) + frame.s * (s * 2.5f);
  return go_to(std::nullopt, q,
               speed_unit * (10 * planar_length(q - unit.position) + core::fmax(frame.u - 300, 0.0f)));
}

// UTurn and Block share the countdown and both exits; only the controls differ.
template <class Turn>
Decision turn_rule(const PoliceUnit& unit, const Turn& turn, PlayerFrame& frame, const UnitGeometry& g,
                   const Suspect& suspect, float dt) {
  const float timer = turn.timer - dt;
  if (!suspect.in_car || timer < 0) return {tactic::Stopped{2.0f, true, false}, command::None{}};
  if (!g.ahead) return chase_to_player(frame, g, frame.u);
  if constexpr (std::is_same_v<Turn, tactic::UTurn>) {
    return {tactic::UTurn{timer, turn.steer}, command::Controls{0.6f, 0, turn.steer, 1.0f}};
  } else {
    // 1.5 is the timer chase_rule gives a new Block, so this steers for the first 0.6 s and then
    // holds straight. Change the two values together.
    const bool steering = 1.5f - timer <= 0.6f;
    const float brake = dot(unit.forward, unit.velocity) > 0.5f ? 1.0f : 0.0f;
    return {tactic::Block{timer, turn.steer},
            command::Controls{0, brake, steering ? turn.steer : 0.0f, steering ? 0.3f : 1.0f}};
  }
}

Decision trail_rule(const PoliceUnit& unit, const tactic::Trail& trail, PlayerFrame& frame, const UnitGeometry& g,
                    const Suspect& suspect, float dt) {
  // Being seen, coming within 10 m or the player leaving the car ends the trail. Between 10 and 15
  // m the unit tries for a side and keeps trailing if it gets none.
  if (g.dist < 10.0f || unit.in_view || !suspect.in_car) return chase_to_player(frame, g, frame.u_car);
  if (g.dist < 15.0f)
    if (const auto side = claim_side(unit.car, false, frame.room_negative, frame.room_positive, frame.claims))
      return {tactic::Alongside{*side, 0}, command::None{}};
  return {tactic::Trail{trail.time + dt, g.dist}, command::FollowTrail{}};
}

}  // namespace

float chase_speed(float w, float dist) {
  // The floor of 400 applies before the last distance term. With w 0 at 10 m this is 600 + 100 =
  // 700 units, about 42.8 m/s.
  return core::fmax(w + 200 + (100 * dist) / 2.5f, 400.0f) + (100 * dist) / 10.0f;
}

Decision chase_to_player(const PlayerFrame& frame, const UnitGeometry& g, float w) {
  return {tactic::Chase{}, command::GoTo{frame.p, chase_speed(w, g.dist) * speed_unit}};
}

Decision chasing_tactic_rule(const PoliceUnit& unit, PlayerFrame& frame, const UnitGeometry& g,
                             const Suspect& suspect, float dt, std::size_t trail_points) {
  // The unit is const here, so timers and new tactics advance only through the returned Decision,
  // while claims and slots are written straight into frame.
  return std::visit(
      [&](const auto& t) -> Decision {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, tactic::Chase>) return chase_rule(unit, frame, g, suspect, trail_points);
        else if constexpr (std::is_same_v<T, tactic::BoxIn>) return box_in_rule(unit, t, frame, g, suspect, dt);
        else if constexpr (std::is_same_v<T, tactic::Alongside>) return alongside_rule(unit, t, frame, g, dt);
        else if constexpr (std::is_same_v<T, tactic::CutIn>) return cut_in_rule(unit, t, frame, g, suspect, dt);
        else if constexpr (std::is_same_v<T, tactic::DropBack>) return drop_back_rule(unit, frame, g);
        else if constexpr (std::is_same_v<T, tactic::UTurn> || std::is_same_v<T, tactic::Block>)
          return turn_rule(unit, t, frame, g, suspect, dt);
        else if constexpr (std::is_same_v<T, tactic::Trail>) return trail_rule(unit, t, frame, g, suspect, dt);
        else return {std::nullopt, command::None{}};
      },
      unit.tactic);
}

}  // namespace brenvik::game::pursuit_rules
