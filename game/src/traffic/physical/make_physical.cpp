/*
 * Turns kinematic cars into simulated bodies and applies hits and pushes to them. push_car finds
 * its car by id, makes it physical, changes its velocity and spin, then passes through take_hit
 * and reports an event. Conversion keeps place, heading and speed but drops pitch and roll. The
 * same state.cars list is thinned by drop_unreserved_cars, after which indices held from before
 * may name other cars.
 */
#include "brenvik/game/traffic/physical/make_physical.hpp"

#include <cmath>
#include <string_view>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/pursuit.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/vehicle/car/inertia.hpp"

namespace brenvik::game::traffic {
namespace {

const core::log::Logger& logger() {
  static const core::log::Logger log{"brenvik_game::traffic::physical"};
  return log;
}

void log_refusal(TrafficState& state, std::string_view what) {
  if (refusal_due(state)) logger().warn("traffic refused {}", what);
}

// Must not be called on a Body, for which std::get would throw.
const KinematicPose& pose_of(const CarMotion& motion) {
  if (const auto* lane = std::get_if<LanePoint>(&motion)) return lane->pose;
  return std::get<AxleTrack>(motion).pose;
}

Quat yaw_rotation(float yaw) { return {0, std::sin(yaw / 2), 0, std::cos(yaw / 2)}; }

}  // namespace

// Does nothing to a car that is already a body, so callers need not check first.
void make_car_physical(TrafficState& state, std::size_t index) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  TrafficCar& car = state.cars[index];
  if (std::holds_alternative<Body>(car.motion)) return;
  if (car.model >= state.models.size()) index_out_of_bounds("traffic model", car.model, state.models.size());
  const VehicleParams& params = state.models[car.model].params;
  // This refers into car.motion and dies when the motion is replaced, so the new body is built in
  // full before the assignment.
  const KinematicPose& pose = pose_of(car.motion);
  const Vec3 forward = rotate(pose.rotation, {0, 0, 1});
  // Only the heading survives: a forward axis of (1, 0, 0) gives a yaw of a quarter turn, and any
  // slope is levelled out.
  const Quat q = yaw_rotation(std::atan2(forward.x, forward.z));
  // Shifts from the pose's position to the body's reference point, turned with the car.
  const Vec3 offset{params.centre_x, params.cog_height, params.cog_z};
  auto body = std::make_unique<VehicleState>(
      new_vehicle_state(params, pose.position + rotate(q, offset), q, forward * car.v));
  car.motion = Body{std::move(body)};
  car.since_hit = 0;
  car.track.reset();
  car.side_shift.time = 0;
  car.nudge = 0;
  car.nudge_rate = 0;
}

void take_hit(TrafficState& state, std::size_t index, float closing_speed) {
  if (index >= state.cars.size()) index_out_of_bounds("traffic car", index, state.cars.size());
  TrafficCar& car = state.cars[index];
  car.since_hit = 0;
  car.damage += closing_speed;
  // Gentle hits add damage but leave a running pause as it is; a harder one draws a new length,
  // 1.3 s for a draw of 0.5.
  if (closing_speed > 1.0f && car.mode == mode_ambient && !std::holds_alternative<order::Halt>(car.order))
    car.hit_pause = 0.5f + state.rng.uniform() * 1.5999999f;
}

void push_car(TrafficState& state, CarId id, Vec3 local_point, Vec3 impulse, float strength) {
  // Checked before anything changes, since a NaN would spread into the body's velocity and the
  // car's damage.
  if (!finite(local_point) || !finite(impulse) || !std::isfinite(strength)) {
    log_refusal(state, "a push with non-finite values");
    return;
  }
  std::size_t index = state.cars.size();
  for (std::size_t i = 0; i < state.cars.size(); ++i)
    if (state.cars[i].id == id && !state.cars[i].reserved) {
      index = i;
      break;
    }
  // An unknown id, or one held only by a reserved car, is ignored without a log line.
  if (index == state.cars.size()) return;
  make_car_physical(state, index);
  TrafficCar& car = state.cars[index];
  auto* body = std::get_if<Body>(&car.motion);
  if (body == nullptr) return;
  VehicleState& s = *body->state;
  const TrafficModel& model = state.models[car.model];
  const Vec3 point{core::fclamp(local_point.x, model.min_x, model.max_x),
                   core::fclamp(local_point.y, model.min_y, model.max_y),
                   core::fclamp(local_point.z, model.min_z, model.max_z)};
  // Measured on the impulse scaled to its largest component, so that a huge finite impulse is
  // clamped rather than overflowing to an infinite size (and a zero push).
  const float largest = core::fmax(std::fabs(impulse.x), core::fmax(std::fabs(impulse.y), std::fabs(impulse.z)));
  // For (3e30, 4e30, 0) the squares would overflow a float; scaled by 4e30 the length is 1.25 and
  // the size 5e30. The test on largest avoids dividing by zero.
  const float size = largest > 0 ? largest * length(impulse * (1.0f / largest)) : 0.0f;
  // Mass times max_push_speed, so one push changes the velocity by at most max_push_speed.
  const float limit = s.params.mass * max_push_speed;
  if (size > limit) impulse = impulse * (limit / size);
  const float magnitude = size > limit ? limit : size;

  const Vec3 p = body_origin(s) + rotate(s.orientation, point);
  const Vec3 r{p.x - s.position.x, 0, p.z - s.position.z};
  s.velocity += impulse * (1.0f / s.params.mass);
  const Mat3 inv = car_inv_inertia_world(s);
  // Only the yaw rate is changed, so a push can turn the car but adds no pitch or roll rate.
  s.angular_velocity.y += dot(Vec3{inv[1], inv[4], inv[7]}, cross(r, impulse));
  take_hit(state, index, strength);
  const Vec3 direction = magnitude > 0 ? impulse * (1.0f / magnitude) : Vec3{};
  state.events.push_back({id.value, event::Hit{1, 0, 0, id.value, p, direction, strength, magnitude}});
}

void drop_unreserved_cars(TrafficState& state) {
  // Removal shrinks the list, so its size is read afresh on each turn.
  for (std::size_t i = 0; i < state.cars.size();) {
    const TrafficCar& car = state.cars[i];
    if (car.mode == mode_ambient && !car.kept) {
      remove_car_at(state, i);  // the moved car is examined next
    } else {
      ++i;
    }
  }
}

}  // namespace brenvik::game::traffic
