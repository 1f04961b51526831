/*
 * Runs the pursuit for one step: each posed unit, nearest to the player first, gets its next
 * tactic and driving command. player_frame gathers what the units share about the player,
 * unit_geometry relates one unit to it, and the branch for the current tactic decides.
 * set_unit_tactic then issues the driving order that belongs to a new tactic, and apply_command
 * refines it for this step. Crew exits and removals are collected during the loop and carried out
 * after it, because unit indices must hold until then. Exits come before removals for the same
 * reason.
 */
#include "brenvik/game/police/pursuit/pursuit.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/police/pursuit/crew.hpp"
#include "brenvik/game/police/pursuit/perception.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/game/traffic/spawn/car_orders.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "pursuit_frame.hpp"

namespace brenvik::game {
namespace {

using namespace pursuit_rules;

const core::log::Logger& pursuit_log() {
  static const core::log::Logger logger("brenvik_game::police::pursuit");
  return logger;
}

constexpr std::size_t alarm_of_police = 1;
constexpr float chasing_alarm = 2.0f;
constexpr float side_look = 10.0f;
constexpr float crew_out_speed = 0.306f;

float flat_length(const Vec3& a) { return std::sqrt(a.x * a.x + a.z * a.z); }

bool reciprocal_usable(float r) { return std::isnormal(r) && r > 0; }

// (x, 0, z) normalised, or zero when it cannot be.
Vec3 horizontal_unit(const Vec3& a) {
  const float len = flat_length(a);
  const float r = 1.0f / len;
  if (!reciprocal_usable(r)) return {};
  return {a.x * r, 0, a.z * r};
}

std::string gang_text(const PoliceUnit& unit) {
  return unit.gang ? "Some(" + std::to_string(unit.gang_kind) + ")" : "None";
}

// Room is measured up to 10 m; a side where nothing is hit counts as 10.
float side_room(const FrameCollision& collision, const Vec3& origin, const Vec3& direction) {
  const FrameHit hit = collision.frame_segment_cast(origin, direction, side_look);
  return hit.hit() ? core::fmin(hit.distance, side_look) : side_look;
}

// `rooms`: whether the side rooms are wanted (only units in a chasing tactic read them).
PlayerFrame player_frame(const traffic::TrafficState& traffic, const FrameCollision& collision,
                         const Suspect& suspect, bool rooms) {
  PlayerFrame f;
  f.p = suspect.position;
  f.v = suspect.velocity;
  f.speed = std::sqrt(f.v.x * f.v.x + f.v.z * f.v.z);
  f.u = f.speed / speed_unit;
  f.u_car = suspect.in_car ? f.u : 0.0f;
  // From 50 speed units on, a driving player's direction is that of the velocity; below that, and
  // on foot, it is the heading. A heading without a horizontal part falls back to +z.
  if (f.u_car >= 50) {
    const float r = 1.0f / f.speed;
    f.f = reciprocal_usable(r) ? Vec3{f.v.x * r, 0, f.v.z * r} : suspect.heading;
  } else {
    const Vec3 h = horizontal_unit(suspect.heading);
    f.f = h == Vec3{} ? Vec3{0, 0, 1} : h;
  }
  // Sideways on the ground plane: for a direction of (0, 0, 1) the positive side is -x, the same
  // sense that target_side uses.
  f.s = {-f.f.z, 0, f.f.x};

  if (suspect.in_car && rooms) {
    // Room is looked for ahead of the player, where the car will be in 3 s but at most 15 m on: at
    // 2 m/s that is 6 m, from 5 m/s the full 15.
    const float look = core::fmin(3 * f.speed, 15.0f);
    const Vec3 o = f.p + f.f * look + Vec3{0, 1.0f, 0};
    f.room_negative = side_room(collision, o, -f.s);
    f.room_positive = side_room(collision, o, f.s);
    // Share of the current driving step that has passed, so that the cars are taken at their
    // interpolated place between two steps.
    const float t = core::fclamp(traffic.accumulator / traffic.step, 0.0f, 1.0f);
    for (const traffic::TrafficCar& car : traffic.cars) {
      // A car that stands well beyond the 25 m is beyond it wherever it was in this driving step.
      if (flat_surely_beyond(traffic::car_origin(car), f.p, 35.0f)) continue;
      const Mat4f pose = traffic::car_snapshot(traffic.models, car, t).transform;
      const Vec3 c = Vec3{pose[12], pose[13], pose[14]} - f.p;
      const float h = flat_length(c);
      // Leaves out cars beyond 25 m, more than 5 m behind the player, or so close to the player's
      // own position that they belong to no side.
      if (h > 25.0f || dot(f.f, c) < -5.0f || h < 0.5f) continue;
      const float lat = dot(f.s, c);
      // Another car narrows the side it is on. At 4 m sideways it leaves 3 m, which is below the
      // 3.5 m that claim_side asks for.
      const float gap = core::fmax(std::fabs(lat) - 1.0f, 0.0f);
      float& room = lat > 0 ? f.room_positive : f.room_negative;
      if (gap < room) room = gap;
    }
  }
  // A point 3 m beside the player on the roomier side, with a tie going to the positive one.
  f.side_point = f.p + f.s * (3.0f * (f.room_positive >= f.room_negative ? 1.0f : -1.0f));
  return f;
}

UnitGeometry unit_geometry(const PoliceUnit& unit, const PlayerFrame& frame, const Suspect& suspect) {
  UnitGeometry g;
  g.d = frame.p - unit.position;
  g.dist = flat_length(g.d);
  // Positive when the unit is behind the player as seen along the player's direction.
  g.along = dot(frame.f, g.d);
  // A suspect on foot has no unit behind it, so none of them is held back by the count of units
  // behind in pursuit_step.
  g.ahead = !suspect.in_car || g.along < 0;
  g.facing = dot(unit.forward, g.d);
  g.hs = unit.model_half_span;
  return g;
}

// The alert value, as the unit upkeep computes it.
bool alert_value(const PoliceState& police) {
  if (police.pursuit) return true;
  if (police.alarms[alarm_of_police] > 0) return true;
  // With no alarm up the unit is not alert. If just another alarm than the police one is up, it
  // takes effect once alarm_time has passed 5.
  if (std::all_of(police.alarms.begin(), police.alarms.end(), [](float a) { return a <= 0; })) return false;
  return police.alarm_time > 5.0f;
}

bool any_alarm(const PoliceState& police) {
  return std::any_of(police.alarms.begin(), police.alarms.end(), [](float a) { return a > 0; });
}

void debug_report(const PoliceState& police, const PlayerFrame& frame, bool alert) {
  for (const PoliceUnit& unit : police.units) {
    if (!unit.posed) continue;
    const float dist = flat_distance(unit.position, frame.p);
    // Patrols beyond 150 m are left out of the report; units in other tactics are listed at
    // whatever distance.
    if (!(dist <= 150.0f) && std::holds_alternative<tactic::Patrol>(unit.tactic)) continue;
    pursuit_log().debug(
        "police: unit {} ({}, gang {}) {} at {:.0f} m, {:.1f} m/s (player {:.1f}), sees {}, in view {}, hidden {:.1f} s, "
        "stuck {:.1f} s | heat {:.1f}, factions {}, alert {}",
        debug_text(unit.car), core::quote(unit.model), gang_text(unit), debug_text(unit.tactic),
        dist, flat_length(unit.velocity),
        frame.speed, unit.sees, unit.in_view, unit.hidden_time,
        unit.stuck_time, police.heat, any_alarm(police), alert);
  }
}

// The go-to command: the car keeps pursuing its own player's position (renewed in place, so its
// route stays), and drives to the point at no more than the speed.
void drive_to(traffic::TrafficState& traffic, CarId id, const Vec3& player, const command::GoTo& go) {
  const std::optional<std::size_t> index = traffic::find_car(traffic, id);
  // A point or speed that is not finite drops the whole command, and the car keeps its earlier
  // point and speed.
  if (!index || !finite(go.point) || !std::isfinite(go.speed)) return;
  traffic::TrafficCar& car = traffic.cars[*index];
  if (auto* pursue = std::get_if<traffic::order::Pursue>(&car.order))
    if (finite(player)) pursue->target = traffic::pursuit::Position{player.x, player.y, player.z};
  car.pursuit_point = go.point;
  car.pursuit_speed = core::fmax(go.speed, 0.0f);
}

// Takes 0.7 of the lower of the two model values. A unit with 40 after a suspect with 25 gets
// 17.5; a unit without a value gets 0.7 * 30 = 21, whatever the suspect drives.
float trail_speed(const PoliceUnit& unit, const Suspect& suspect) {
  float m = 30.0f;
  if (unit.model_value > 0) {
    m = unit.model_value;
    if (suspect.car_model_value > 0 && suspect.car_model_value < m) m = suspect.car_model_value;
  }
  return 0.7f * m;
}

// Moves the unit's car along the player's trail by dt at the trail speed, as a physics car placed
// without interpolation.
void follow_trail(const PoliceState& police, const PoliceUnit& unit, float dt, traffic::TrafficState& traffic,
                  const Suspect& suspect) {
  const std::deque<Vec3>& trail = police.trail;
  if (trail.empty()) return;
  const float speed_t = trail_speed(unit, suspect);
  const Vec3 u = unit.position;
  std::size_t i = 0;
  float best = distance_squared(trail[0], u);
  // Finds the trail point nearest to the unit; of equally near ones the earliest stays.
  for (std::size_t k = 1; k < trail.size(); ++k)
    if (const float e = distance_squared(trail[k], u); e < best) {
      best = e;
      i = k;
    }
  std::size_t j = i;
  // If the unit is already past the nearest point on the way to the next, it heads for the next
  // one, as it would otherwise turn back.
  if (i + 1 < trail.size() && dot(trail[i + 1] - trail[i], u - trail[i]) > 0) j = i + 1;

  Vec3 at = u;
  Vec3 direction{0, 0, 1};
  Vec3 last_flat{0, 0, 1};
  // The distance to cover in this step, used up segment by segment. With 5 m left and segments of
  // 3 m and 4 m, the car passes the first point and stops 2 m into the second segment.
  float left = dt * speed_t;
  bool stopped = false;
  for (std::size_t k = j; k < trail.size(); ++k) {
    const Vec3 seg = trail[k] - at;
    // Points less than 5 cm away on the ground plane are skipped, as they give no usable
    // direction.
    if (flat_length(seg) < 0.05f) continue;
    const float l = length(seg);
    const Vec3 unit_seg = seg * (1.0f / l);
    // The last usable horizontal direction sets the car's yaw, so a steep segment does not spoil
    // it.
    if (const Vec3 h = horizontal_unit(seg); h != Vec3{}) last_flat = h;
    if (l >= left) {
      at = at + unit_seg * left;
      direction = unit_seg;
      stopped = true;
      break;
    }
    left -= l;
    at = trail[k];
  }
  // The trail was shorter than the distance to cover, so the car is put at its last point.
  if (!stopped) {
    at = trail.back();
    direction = last_flat;
  }
  const float yaw = std::atan2(last_flat.x, last_flat.z);

  const std::optional<std::size_t> index = traffic::find_car(traffic, unit.car);
  if (!index) return;
  traffic::make_car_physical(traffic, *index);
  // Fetched after make_car_physical, because that call is what gives the car its physics body.
  auto* body = std::get_if<traffic::Body>(&traffic.cars[*index].motion);
  if (body == nullptr || !body->state) return;
  VehicleState& v = *body->state;
  const Quat rotation{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
  // The body's position is offset from the placed point by the centre values of the car, so the
  // offset is turned with the car and added.
  const Vec3 offset{v.params.centre_x, v.params.cog_height, v.params.cog_z};
  // Previous and current values are set alike; otherwise the car would be drawn sliding between
  // its old place and the new one.
  v.orientation = v.prev_orientation = rotation;
  v.position = v.prev_position = at + rotate(rotation, offset);
  v.velocity = direction * speed_t;
  v.angular_velocity = {};
}

void apply_command(PoliceState& police, std::size_t index, const DriveCommand& cmd, float dt,
                   traffic::TrafficState& traffic, const Suspect& suspect) {
  const PoliceUnit& unit = police.units[index];
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::GoTo>) {
          drive_to(traffic, unit.car, suspect.position, c);
        } else if constexpr (std::is_same_v<C, command::Controls>) {
          traffic::set_car_order(traffic, unit.car,
                                 traffic::order::Controls{DriveInput{c.throttle, c.brake, c.steer, c.fourth, 0}});
        } else if constexpr (std::is_same_v<C, command::FollowTrail>) {
          // The tactic may have changed just before in this same step, and a unit that has left
          // Trail must not be placed along the trail any more.
          if (std::holds_alternative<tactic::Trail>(unit.tactic)) follow_trail(police, unit, dt, traffic, suspect);
        }
      },
      cmd);
}

// Gives the order a car starts a tactic with. Patrol and Leave return it to ordinary traffic,
// UTurn drives at 0.6 throttle with full steer to one side, Block brakes fully, and the standing
// tactics halt. Whatever is not named here pursues the suspect, so a new tactic that should not do
// so needs its own branch.
traffic::DrivingOrder order_of(const PoliceTactic& t, const Suspect& suspect) {
  return std::visit(
      [&](const auto& v) -> traffic::DrivingOrder {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, tactic::Patrol> || std::is_same_v<T, tactic::Leave>)
          return traffic::order::None{};
        else if constexpr (std::is_same_v<T, tactic::UTurn>)
          return traffic::order::Controls{DriveInput{0.6f, 0, v.steer, 1.0f, 0}};
        else if constexpr (std::is_same_v<T, tactic::Block>)
          return traffic::order::Controls{DriveInput{0, 1.0f, v.steer, 0.3f, 0}};
        else if constexpr (std::is_same_v<T, tactic::Stopped> || std::is_same_v<T, tactic::CrewOut> ||
                           std::is_same_v<T, tactic::Blocking>)
          return traffic::order::Halt{};
        else
          return traffic::order::Pursue{
              traffic::pursuit::Position{suspect.position.x, suspect.position.y, suspect.position.z}};
      },
      t);
}

void slow_on_leaving_trail(traffic::TrafficState& traffic, const PoliceUnit& unit, const Suspect& suspect) {
  const std::optional<std::size_t> index = traffic::find_car(traffic, unit.car);
  if (!index) return;
  auto* body = std::get_if<traffic::Body>(&traffic.cars[*index].motion);
  if (body == nullptr || !body->state) return;
  VehicleState& v = *body->state;
  const float dist = flat_distance(unit.position, suspect.position);
  const float along = suspect.in_car ? std::fabs(dot(suspect.velocity, suspect.heading)) : 0.0f;
  // The allowed speed grows with the distance: 30 m adds 200 speed units to the suspect's own
  // speed along its heading. Above it the velocity is scaled down and keeps its direction.
  const float cap = along + dist * 100.0f / 15.0f * speed_unit;
  v.angular_velocity = {};
  const float speed = length(v.velocity);
  if (speed > cap) v.velocity = speed > 0 ? v.velocity * (cap / speed) : Vec3{};
  v.prev_orientation = v.orientation;
  v.prev_position = v.position;
}

}  // namespace

// Beyond 250 m a unit may go whether or not it is in view. Nearer than that it needs a camera that
// looks elsewhere and a distance above the radius: with a radius of 120, a unit 130 m off behind
// the camera may go, one in front of it may not.
bool unit_dismissed(const PoliceUnit& unit, float dist, float radius, const std::optional<PoliceCamera>& camera) {
  if (dist > 250.0f) return true;
  if (!camera) return false;
  const Vec3 w = horizontal_unit(unit.position - camera->position);
  const float c = dot(w, horizontal_unit(camera->direction));
  // A cosine of 0.5 is 60 degrees off the view direction on the ground plane. A unit right at the
  // camera has no direction and counts as out of view.
  return c <= 0.5f && dist > radius;
}

PoliceTactic uturn_towards(const PoliceUnit& unit, const Suspect& suspect) {
  return tactic::UTurn{2.0f, target_side(unit, suspect)};
}

void set_unit_tactic(std::vector<PoliceUnit>& units, std::size_t index, const PoliceTactic& next,
                     traffic::TrafficState& traffic, const Suspect& suspect) {
  if (index >= units.size()) traffic::index_out_of_bounds("police unit", index, units.size());
  PoliceUnit& unit = units[index];
  // The same kind of tactic with new values, such as a running wait, just replaces the values. The
  // driving order and age2 stay, so the car's order is not restarted every step.
  if (unit.tactic.index() == next.index()) {
    unit.tactic = next;
    return;
  }
  // Must run while the old tactic is still set. Following the trail places the car at the trail
  // speed, so its velocity is capped before ordinary driving takes over.
  if (std::holds_alternative<tactic::Trail>(unit.tactic)) slow_on_leaving_trail(traffic, unit, suspect);
  if (pursuit_log().enabled(core::log::Level::debug))
    pursuit_log().debug("police: unit {} ({}, gang {}) {} -> {} at {:.0f} m", debug_text(unit.car),
                        core::quote(unit.model), gang_text(unit), debug_text(unit.tactic), debug_text(next),
                        flat_distance(unit.position, suspect.position));
  unit.tactic = next;
  unit.age2 = 0;
  traffic::set_car_order(traffic, unit.car, order_of(next, suspect));
}

void pursuit_step(PoliceState& police, float dt, traffic::TrafficState& traffic, CombatState& combat,
                  const FrameCollision& collision, const Suspect& suspect, const std::optional<PoliceCamera>& camera) {
  // The side rooms cost collision casts and a pass over the traffic, so they are worked out just
  // when some posed unit is chasing.
  const bool any_chasing = std::any_of(police.units.begin(), police.units.end(),
                                      [](const PoliceUnit& u) { return u.posed && is_chasing(u.tactic); });
  PlayerFrame frame = player_frame(traffic, collision, suspect, any_chasing);
  // Claims are not kept between steps but rebuilt from the units already beside the player or
  // cutting in, so that others find those sides taken.
  for (const PoliceUnit& unit : police.units)
    if (const auto* a = std::get_if<tactic::Alongside>(&unit.tactic))
      (a->side > 0 ? frame.claims.positive : frame.claims.negative) = unit.car;
    else if (const auto* c = std::get_if<tactic::CutIn>(&unit.tactic))
      (c->side > 0 ? frame.claims.positive : frame.claims.negative) = unit.car;

  // Taken once before the loop, so an alarm renewed by a chasing unit below changes this value
  // from the next step on.
  const bool alert = alert_value(police);
  police.pursuit_tick -= dt;
  if (police.pursuit_tick <= 0) {
    police.pursuit_tick = 1.0f;
    if (pursuit_log().enabled(core::log::Level::debug)) debug_report(police, frame, alert);
  }

  // Nearest first; equal distances keep list order.
  thread_local std::vector<std::size_t> order;
  thread_local std::vector<float> keys;
  thread_local std::vector<CarId> spotted;
  thread_local std::vector<std::size_t> crew_out;
  thread_local std::vector<std::size_t> dismiss;
  // The buffers outlive the call to save allocations, so they still hold the previous step's
  // entries here.
  order.clear();
  keys.clear();
  spotted.clear();
  crew_out.clear();
  dismiss.clear();
  for (std::size_t i = 0; i < police.units.size(); ++i) {
    // Keys are stored for unposed units too, because the comparison looks them up by unit index.
    keys.push_back(distance_squared(police.units[i].position, frame.p));
    if (police.units[i].posed) order.push_back(i);
  }
  // Ties broken by list order: the order of a stable sort, without its buffer.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] < keys[b] || (keys[a] == keys[b] && a < b); });

  // Counted from the nearest unit outwards, so the units farther back are the ones given up when
  // more than two are behind.
  std::uint32_t behind = 0;
  for (const std::size_t i : order) {
    const PoliceUnit& unit = police.units[i];
    const UnitGeometry g = unit_geometry(unit, frame, suspect);
    Decision decision{std::nullopt, command::None{}};

    if (std::holds_alternative<tactic::Patrol>(unit.tactic)) {
      // The collision query stands last and runs just if the cheap conditions hold. With the near
      // check off, what counts is the alerted range, which facing lengthens or shortens.
      const bool spots = suspect.targetable && !suspect.hidden && unit.sees && alert &&
                         (any_alarm(police) || police.heat >= police.pursuit_heat) &&
                         unit_perceives(unit, suspect, true, false, collision);
      if (spots) {
        spotted.push_back(unit.car);
        decision.tactic = tactic::Chase{};
      } else if (unit_dismissed(unit, g.dist, 75.0f, camera)) {
        dismiss.push_back(i);
      }
    } else if (is_chasing(unit.tactic)) {
      const auto* trail = std::get_if<tactic::Trail>(&unit.tactic);
      if (!suspect.targetable) {
        decision.tactic = tactic::Leave{};
      } else {
        if (!g.ahead) ++behind;
        // The order of these checks decides: a wreck stops for good, a stuck car stops with leave
        // to reboard, and only then do the distance rules apply. The wait of 0 lets the crew out
        // as soon as the car stands.
        if (unit.wrecked) {
          decision.tactic = tactic::Stopped{0, false, false};
        } else if (unit.stuck_time > 2.0f) {
          decision.tactic = tactic::Stopped{0, true, false};
        } else if (g.dist > 50.0f && unit.hidden_time > 2.0f && behind > 2) {
          decision.tactic = tactic::Stopped{0, false, false};
        } else if (g.dist > 250.0f || (g.dist > 120.0f && !unit.in_view)) {
          dismiss.push_back(i);
        } else if (trail != nullptr && !police.chased_seen &&
                   !unit_line_of_sight(unit.last_seen.value_or(unit.position), frame.p,
                                       collision.frame_point_query_b(frame.p), collision)) {
          // A trailing unit is given up when the player is not seen by the chase and has no clear
          // line from where this unit last saw them.
          dismiss.push_back(i);
        } else if (trail != nullptr && g.dist > 50.0f && trail->time > 10.0f && g.dist > trail->gap) {
          dismiss.push_back(i);
        } else {
          decision = chasing_tactic_rule(unit, frame, g, suspect, dt, police.trail.size());
        }
        // Every chasing unit with a targetable suspect renews the police alarm, even one that is
        // dismissed in this step.
        police.alarms[alarm_of_police] = chasing_alarm;
      }
    } else if (const auto* stopped = std::get_if<tactic::Stopped>(&unit.tactic)) {
      const float wait = stopped->wait - dt;
      const bool standing = flat_length(unit.velocity) < crew_out_speed;
      if (stopped->forced || wait <= 0 || unit.wrecked || !suspect.in_car) {
        // The crew gets out once the car is nearly still. Until then the unit stays in Stopped and
        // the wait runs on below zero.
        if (standing) crew_out.push_back(i);
        decision.tactic = tactic::Stopped{wait, stopped->reboard, stopped->forced};
      } else {
        // A hidden suspect brings the crew out of a standing car before the wait is over.
        if (standing && suspect.hidden) crew_out.push_back(i);
        decision.tactic = tactic::Stopped{wait, stopped->reboard, false};
      }
    } else if (const auto* out = std::get_if<tactic::CrewOut>(&unit.tactic)) {
      const CrewOutDecision d = crew_out_rule(police, i, *out, combat, suspect, g.dist, camera);
      decision.tactic = d.tactic;
      if (d.dismissed) dismiss.push_back(i);
    } else if (std::holds_alternative<tactic::Leave>(unit.tactic)) {
      if (unit_dismissed(unit, g.dist, 120.0f, camera)) dismiss.push_back(i);
    }

    // The tactic goes first: entering a chasing tactic sets a Pursue order, whose target drive_to
    // can then renew. The other way round the new order would replace the command's controls.
    if (decision.tactic) set_unit_tactic(police.units, i, *decision.tactic, traffic, suspect);
    apply_command(police, i, decision.command, dt, traffic, suspect);
  }

  for (const CarId car : spotted) police.events.emplace_back(police_event::JoinedChase{car});
  // Runs after set_unit_tactic has stored the Stopped value, from which crew_exit reads whether
  // the crew may reboard.
  for (const std::size_t i : crew_out) crew_exit(police, i, traffic, combat, suspect);

  std::sort(dismiss.begin(), dismiss.end());
  // A unit removed twice would take the one moved into its place along with it.
  dismiss.erase(std::unique(dismiss.begin(), dismiss.end()), dismiss.end());
  // Highest index first, because take_unit fills the gap with the last unit. With five units and 1
  // and 4 to go, taking 1 first would move unit 4 to place 1 and leave index 4 out of range.
  for (auto it = dismiss.rbegin(); it != dismiss.rend(); ++it) {
    const PoliceUnit unit = take_unit(police, *it);
    if (pursuit_log().enabled(core::log::Level::debug))
      pursuit_log().debug("police: unit {} ({}, gang {}) removed in {} at {:.0f} m, in view {}, hidden {:.1f} s",
                          debug_text(unit.car), core::quote(unit.model), gang_text(unit), debug_text(unit.tactic),
                          flat_distance(unit.position, frame.p), unit.in_view,
                          unit.hidden_time);
    // Unlike in remove_unit the car is still in the traffic here, so it has to be given back.
    traffic::release_car(traffic, unit.car);
  }
}

}  // namespace brenvik::game
