/*
 * Makes traffic cars dodge and brake when the player's car comes at them head-on. The trigger
 * turns the player's motion into a threat, tests each eligible car against it, picks a side with
 * enough room and stores a record in state.swerving. That list is the shared state: upkeep ages
 * the records and runs down their hold time, the trigger renews the hold while the threat
 * persists, and braking acts on records whose hold is above zero.
 */
#include "brenvik/game/traffic/swerve/swerve.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/kinematic_update.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/traffic/mod/car_hash.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float max_swerve = 1.5f;
constexpr float hold_seconds = 0.6f;
// Cosine of 135 degrees: a car must head within 45 degrees of directly against the threat's
// travel.
constexpr float facing_limit = -0.707f;

Vec3 horizontal(const Vec3& v) { return {v.x, 0, v.z}; }

std::optional<Vec3> unit(const Vec3& v) {
  const float inverse = 1.0f / length(v);
  // Rejects zero, infinite and NaN lengths alike, so callers choose their own fallback direction.
  if (!(std::isfinite(inverse) && inverse > 0)) return std::nullopt;
  return v * inverse;
}

// The car's horizontal unit forward axis f and plus-side axis n.
struct Frame {
  Vec3 position;  // heights ignored where the rules say so
  Vec3 forward;
  Vec3 plus;
};
Frame frame_of(const TrafficCar& car) {
  const Vec3 f = unit(horizontal(car_forward(car))).value_or(Vec3{0, 0, 1});
  const Vec3 n = unit({f.z, 0, -f.x}).value_or(Vec3{1, 0, 0});
  return {car_position(car), f, n};
}

const TrafficModel& model_of(const TrafficState& state, const TrafficCar& car) {
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  return state.models[car.model];
}
float half_width_of(const TrafficModel& m) { return (m.max_x - m.min_x) / 2; }

const TrafficCar& car_at(const TrafficState& state, std::size_t index) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  return state.cars[index];
}

// A single car with such a plan is enough to make the trigger return early, which stops new
// swerves and hold renewals for every car.
bool plans_mode_two(const TrafficState& state) {
  return std::any_of(state.cars.begin(), state.cars.end(), [](const TrafficCar& car) {
    const auto* route = std::get_if<order::Route>(&car.order);
    if (route == nullptr) return false;
    const auto* plan = std::get_if<PlanGuide>(&route->guide);
    return plan != nullptr && plan->plan().mode == 2;
  });
}

bool may_swerve(const TrafficCar& car) {
  const bool free_order =
      std::holds_alternative<order::None>(car.order) || std::holds_alternative<order::DriveTo>(car.order);
  return !is_body(car) && car_is_active(car) && !car.track && car.mode != mode_placed && car.reserved == 0 &&
         car.held == 0 && !goal_active(car.lane_shift) && free_order;
}

}  // namespace

// The speed is signed along the body's horizontal forward axis, and travel follows the actual
// motion: at -5 it points backwards out of the car, at 0 it is the zero vector.
SwerveThreat swerve_threat(const VehicleState& player_car) {
  SwerveThreat t;
  t.position = body_origin(player_car);
  const Vec3 forward = unit(horizontal(body_forward(player_car))).value_or(Vec3{});
  t.forward_speed = dot(player_car.velocity, forward);
  const float sign = t.forward_speed > 0 ? 1.0f : (t.forward_speed < 0 ? -1.0f : 0.0f);
  t.travel = forward * sign;
  const VehicleShape& shape = player_car.params.shape;
  t.half_width = (shape.bounds_max.x - shape.bounds_min.x) / 2;
  return t;
}

std::uint8_t reaction_number(CarId id) {
  const float h = car_hash(id.value, hash_blink_phase);  // the mix 0x5BD1E995
  // The cap matters if h reaches 1, since 256 would wrap to 0 in eight bits; h = 0.5 gives 128.
  return static_cast<std::uint8_t>(std::min(static_cast<int>(std::floor(256 * h)), 255));
}

// Returns the free sideways room on one side, at most max_swerve and negative when something
// already overlaps the margin. World geometry is probed from three points along the car, then
// other cars and obstacles narrow the result. With a half width of 0.9, a wall hit at 2.0 leaves
// 2.0 - 0.9 - 0.3 = 0.8.
float side_clearance(const TrafficState& state, std::size_t index, float side, const TrafficStepInput& input) {
  const TrafficCar& car = car_at(state, index);
  const TrafficModel& model = model_of(state, car);
  const float w = half_width_of(model);
  const float l = half_length_of(model);
  const Frame fr = frame_of(car);
  const Vec3 e = fr.plus * side;
  float free = max_swerve;
  if (input.world != nullptr) {
    const Vec3 base = fr.position + Vec3{0, 0.6f, 0};
    for (const Vec3 from : {base + fr.forward * (0.8f * l), base, base - fr.forward * (0.8f * l)}) {
      const FrameHit hit = input.world->frame_segment_cast(from, e, w + 1.5f + 0.3f);
      if (hit.hit()) free = core::fmin(free, hit.distance - w - 0.3f);
    }
  }
  const auto consider = [&](const Vec3& position, float other_length, float other_width) {
    const Vec3 o = horizontal(position - fr.position);
    const float along = dot(o, fr.forward);
    const float across = dot(o, e);
    // The window reaches further ahead with speed, by 15 at v = 10, so that cars about to be
    // passed count too. Others are treated as boxes aligned with this car, whatever their heading.
    if (-l - other_length < along && along < other_length + (l + 1.5f * car.v + 3) && across > 0.3f)
      free = core::fmin(free, across - other_width - w - 0.3f);
  };
  for (std::size_t k = 0; k < state.cars.size(); ++k) {
    if (k == index) continue;
    const TrafficCar& other = state.cars[k];
    const TrafficModel& m = model_of(state, other);
    consider(car_position(other), half_length_of(m), half_width_of(m));
  }
  for (const Obstacle& o : input.obstacles)
    if (o.kind != 0) consider(o.position, o.half_length, o.half_width);
  return free;
}

float swerve_offset(const TrafficState& state, std::size_t index, const SwerveThreat& threat,
                    const TrafficStepInput& input) {
  const Frame fr = frame_of(car_at(state, index));
  const Vec3 d = horizontal(threat.travel);
  const Vec3 rel = horizontal(threat.position - fr.position);
  // Removing the part along the travel direction leaves the sideways vector from the car to the
  // threat's line, so the sign of b tells on which side that line passes.
  const Vec3 q = rel - d * dot(rel, d);
  const float b = dot(q, fr.plus);
  const bool through = std::fabs(b) < 0.25f;
  float k = 0;
  if (through)
    k = input.left_hand_drive != 0 ? -1.0f : 1.0f;
  else
    k = b >= 0 ? -1.0f : 1.0f;
  const float first = side_clearance(state, index, k, input);
  // Less than 0.5 of room is not worth a swerve. With b = 0.8 the car goes to the minus side, and
  // a clearance of 1.2 gives -1.2. The other side is tried only when the line runs nearly through
  // the car, as it would otherwise mean crossing the threat's path.
  if (first >= 0.5f) return k * first;
  if (through) {
    const float second = side_clearance(state, index, -k, input);
    if (second >= 0.5f) return -k * second;
  }
  return 0;
}

void swerve_upkeep(TrafficState& state) {
  std::erase_if(state.swerving, [&](const SwerveRecord& r) {
    const auto car = std::find_if(state.cars.begin(), state.cars.end(),
                                  [&](const TrafficCar& c) { return c.id == r.car; });
    return car == state.cars.end() || is_body(*car) || car->track != nullptr;
  });
  for (SwerveRecord& r : state.swerving) {
    r.age += drive_step_seconds;
    // After 5 seconds the hold is forced to zero, which ends the braking, but the record itself
    // stays and keeps the trigger from starting a second swerve for this car.
    r.hold = r.age > 5.0f ? 0.0f : core::fmax(0.0f, r.hold - drive_step_seconds);
  }
}

void swerve_trigger(TrafficState& state, const TrafficStepInput& input) {
  if (input.player_car == nullptr) return;
  const SwerveThreat threat = swerve_threat(*input.player_car);
  if (!(std::fabs(threat.forward_speed) > swerve_trigger_speed)) return;
  if (plans_mode_two(state)) return;
  const Vec3 travel = horizontal(threat.travel);
  for (std::size_t i = 0; i < state.cars.size(); ++i) {
    TrafficCar& car = state.cars[i];
    if (!may_swerve(car)) continue;
    const Frame fr = frame_of(car);
    const Vec3 p = horizontal(threat.position - fr.position);
    const float along = dot(p, fr.forward);
    const float dist = length(p);
    const float facing = dot(fr.forward, travel);
    const auto record = std::find_if(state.swerving.begin(), state.swerving.end(),
                                     [&](const SwerveRecord& r) { return r.car == car.id; });
    if (record != state.swerving.end()) {
      if (along > 0 && dist < 45 && facing < facing_limit) record->hold = record->age > 5.0f ? 0.0f : hold_seconds;
      continue;
    }
    if (!(car.v > 7.525f && facing < facing_limit)) continue;
    const std::uint8_t r = reaction_number(car.id);
    // The reaction number sets how early a car responds: 0 gives a reach of 30, 192 gives 15 and
    // 255 about 10.
    const float reach = (1 - static_cast<float>(r) / 384) * 30;
    // Travel has unit length here, so the cross product's height component is the car's distance
    // from the threat's line.
    const float off_line = std::fabs(cross(p, travel).y);
    const float own_half_width = half_width_of(model_of(state, car));
    if (!(dist < reach && along > 0.707f * dist && off_line < threat.half_width + own_half_width)) continue;
    state.events.push_back({car.id.value, event::Threatened{threat.position}});
    // The Threatened event has already gone out, so a car can report the threat without swerving
    // once four records exist.
    if (state.swerving.size() > 3) continue;
    const float offset = swerve_offset(state, i, threat, input);
    // With no shift running, the sideways speed is seeded from the current lateral offset or
    // wander; a running shift keeps the speed it has. The lower bound of 1 on wander_left avoids
    // dividing by zero.
    if (!goal_active(car.side_shift) && !goal_active(car.offset_shift)) {
      if (car.mode != mode_ambient)
        car.lateral_speed = -2.4f * car.lateral;
      else
        car.lateral_speed = (car.wander_target - car.lateral) * car.v / core::fmax(car.wander_left, 1.0f);
    }
    car.lateral_speed = core::fclamp(car.lateral_speed, -3.0f, 3.0f);
    // The target is limited as a whole, not just the offset: lateral 0.6 plus 1.4 gives 2.0,
    // stored as 1.5. An offset of 0 still makes a record, so a car without room brakes in place of
    // dodging.
    state.swerving.push_back({car.id, core::fclamp(car.lateral + offset, -max_swerve, max_swerve), hold_seconds, 0,
                              0.5f - static_cast<float>(r) / 512});
    state.events.push_back({car.id.value, event::Swerves{car_position(car)}});
  }
}

void swerve_braking(const TrafficState& state, std::span<float> commands) {
  for (const SwerveRecord& r : state.swerving) {
    if (!(r.hold > 0)) continue;
    for (std::size_t i = 0; i < state.cars.size() && i < commands.size(); ++i)
      if (state.cars[i].id == r.car && state.cars[i].v > 0) commands[i] = core::fmin(commands[i], -6.0f);
  }
}

}  // namespace brenvik::game::traffic
