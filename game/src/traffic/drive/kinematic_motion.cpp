/*
 * Turns the distance a car drives in a step into its pose, and moves its sideways offset within
 * the lane. A car is placed either as a single point on its lane or as an axle track, where the
 * front axle is led along the lane and the rear axle is dragged behind it; follow_track instead
 * plays a stored manoeuvre and then hands the car back to its route. The wander and approach
 * functions change car.lateral, which placement reads, so they have to run before
 * move_car_on_lane. Each placement first saves the old position, rotation and tilt in the prev
 * fields.
 */
#include "brenvik/game/traffic/drive/kinematic_motion.hpp"

#include <cmath>
#include <numbers>

#include "brenvik/core/num.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive/turn_track.hpp"
#include "brenvik/game/traffic/graph/queries.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

// A drive step, as against a placement (no time, or a time no step takes).
bool drive_step(float dt) { return dt > 0 && dt < 0.1f; }

constexpr float two_pi = 2 * std::numbers::pi_v<float>;

// fmod(y, 2 pi), which is y itself (sign of zero included) when |y| < 2 pi, as it mostly is here.
float remainder_of_turns(float y) { return std::fabs(y) < two_pi ? y : std::fmod(y, two_pi); }

// Brings an angle into the half turn either side of zero, so that differences of headings take the
// short way round: 3.5 becomes 3.5 - 2 pi, about -2.78.
float wrap_angle(float x) {
  float r = remainder_of_turns(x + std::numbers::pi_v<float>);
  if (r < 0) r += two_pi;
  return r - std::numbers::pi_v<float>;
}

Quat about_y(float angle) { return {0, std::sin(angle / 2), 0, std::cos(angle / 2)}; }
Quat about_x(float angle) { return {std::sin(angle / 2), 0, 0, std::cos(angle / 2)}; }
Quat about_z(float angle) { return {0, 0, std::sin(angle / 2), std::cos(angle / 2)}; }

// Unit vector, or none when the reciprocal length is not a finite positive number. This and the
// two below are inlined into each car's motion, which calls them every step.
[[gnu::always_inline]] inline std::optional<Vec3> normalised(const Vec3& v) {
  const float inverse = 1.0f / length(v);
  if (!(std::isfinite(inverse) && inverse > 0)) return std::nullopt;
  return v * inverse;
}
// Level and at right angles to the direction: +Z gives +X. The slope is left out, so a lateral
// offset does not change height, and a vertical direction falls back to +X.
[[gnu::always_inline]] inline Vec3 right_of(const Vec3& direction) {
  return normalised({direction.z, 0, -direction.x}).value_or(Vec3{1, 0, 0});
}

// Zero along +Z and a quarter turn along +X, matching the atan2(x, z) used for lane directions.
[[gnu::always_inline]] inline float yaw_of(const Quat& rotation) {
  const Vec3 f = rotate(rotation, {0, 0, 1});
  return std::atan2(f.x, f.z);
}

// Yaw about +Y composed with -pitch about the car's own X axis: a rising lane lifts the nose.
Quat heading_rotation(float yaw, float pitch) { return about_y(yaw) * about_x(-pitch); }

// Wheel angle after rolling the distance, kept within one turn so that it does not lose precision
// as it grows. A negative distance rolls it back; 0.7 m on a 0.35 m radius adds 2 radians.
float spun(float spin, float distance, float radius) {
  float r = remainder_of_turns(spin + distance / radius);
  if (r < 0) r += two_pi;
  return r;
}

void springs(KinematicPose& pose, float pitch_target, float vf, float omega, float dt);

// A car whose motion is Body holds neither alternative, and std::get would throw, so callers turn
// such cars away first.
KinematicPose& pose_of(CarMotion& motion) {
  return std::holds_alternative<LanePoint>(motion) ? std::get<LanePoint>(motion).pose : std::get<AxleTrack>(motion).pose;
}

void move_as_lane_point(TrafficCar& car, const RoadGraph& graph, const CarAxles& axles, float ds, float dt) {
  const SegmentPlace at = segment_point_at(graph, car.route.front(), car.s);
  const Vec3 t = at.direction;
  const float yaw = std::atan2(t.x, t.z);
  // The clamp limits the slope to 30 degrees either way and keeps asin within its domain.
  const float pitch = std::asin(core::fclamp(t.y, -0.5f, 0.5f));
  const Vec3 position = at.point + right_of(t) * car.lateral + car.nudge_dir * car.nudge;
  // Worked on as a copy, because the assignment to car.motion at the end may replace the
  // alternative that holds the original.
  KinematicPose pose = pose_of(car.motion);
  const float yaw_old = yaw_of(pose.rotation);
  pose.prev_position = pose.position;
  pose.prev_rotation = pose.rotation;
  pose.prev_tilt = pose.tilt;
  pose.tilt = Quat{};
  pose.wheel_offsets = {};
  pose.position = position;
  pose.rotation = heading_rotation(yaw, pitch);
  pose.wheel_spin = spun(pose.wheel_spin, ds, axles.spin_radius);
  // Heading change per metre driven. Below a millimetre the quotient would be mostly noise, so the
  // wheels aim straight ahead instead.
  const float curvature = ds > 0.001f ? wrap_angle(yaw - yaw_old) / ds : 0.0f;
  // The angle a two-axle vehicle needs for that curve: a base of 2.5 m and a curvature of 0.1 per
  // metre give atan(0.25), about 0.245.
  const float target = core::fclamp(std::atan(std::abs(axles.steer_base) * curvature), -0.6f, 0.6f);
  // Closes part of the gap in each step; the cap at 1 keeps a long step from overshooting the
  // target.
  pose.steer += core::fmin(8 * dt, 1.0f) * (target - pose.steer);
  car.motion = LanePoint{pose};
}

// The front axle moves towards its place on the lane by no more than the car drives, its
// sideways speed and a small slide allow in a drive step, and a car driving forwards never moves
// it backwards along its body: a change of route under the axle, a lateral offset turned with a
// sharp connector or a turn tighter than the car moves its place at once, and the body must not
// follow in a jump or back up.
Vec3 front_axle_step(const AxleTrack& track, const Vec3& place, const TrafficCar& car, float ds, float dt) {
  constexpr float slide = 1.0f;  // m/s
  if (!drive_step(dt)) return place;
  Vec3 step = place - track.front_axle;
  if (ds > 0) {
    if (const auto axis = normalised(track.front_axle - track.rear_axle)) {
      const float back = dot(step, *axis);
      // Removes just the part of the step that points backwards along the body, so the axle can
      // still slide sideways.
      if (back < 0) step = step - *axis * back;
    }
  }
  // With 0.1 m driven, a sideways speed of 0.5 m/s and a step of 0.01 s, the axle may move 0.1 +
  // 1.5 * 0.01 = 0.115 m.
  const float reach = std::fabs(ds) + (std::fabs(car.lateral_speed) + slide) * dt;
  const float l = length(step);
  if (!std::isfinite(l)) return place;
  return l > reach ? track.front_axle + step * (reach / l) : track.front_axle + step;
}

// The front axle is settled first, then the rear axle is set one wheelbase behind it on the line
// to its old place. The rear therefore cuts corners as a real car's does, and the heading comes
// from the two axles and not from the lane.
void move_as_axle_track(TrafficCar& car, const RoadGraph& graph, const CarAxles& axles, float ds, float accel,
                        float dt) {
  const auto placed = [&](float x) {
    const SegmentPlace lane = car_lane_point(car, graph, x);
    return lane.point + right_of(lane.direction) * car.lateral + car.nudge_dir * car.nudge;
  };
  const auto* track = std::get_if<AxleTrack>(&car.motion);
  const Vec3 front = track ? front_axle_step(*track, placed(axles.front), car, ds, dt) : placed(axles.front);
  const float vf = dt > 0 ? ds / dt : 0.0f;
  const Vec3 prev_front = track ? track->front_axle : front;
  // The rear axle's lane place only starts a track: once the car has one, its rear axle is kept.
  const Vec3 prev_rear = track ? track->rear_axle : placed(axles.rear);
  KinematicPose pose = pose_of(car.motion);
  // When the new front and the old rear coincide there is no direction between them, so the body
  // keeps the way it was facing.
  const Vec3 u = normalised(front - prev_rear).value_or(rotate(pose.rotation, {0, 0, 1}));
  const Vec3 rear = front - u * axles.wheelbase;
  // axles.rear is the rear axle's offset along the body, so subtracting it gives the car's origin:
  // with -1.3 the origin lies 1.3 m ahead of the rear axle.
  const Vec3 position = rear - u * axles.rear;
  const float yaw = std::atan2(u.x, u.z);
  const float pitch = std::asin(core::fclamp(u.y, -0.5f, 0.5f));
  const float yaw_old = yaw_of(pose.rotation);
  pose.prev_position = pose.position;
  pose.prev_rotation = pose.rotation;
  pose.prev_tilt = pose.tilt;
  pose.position = position;
  pose.rotation = heading_rotation(yaw, pitch);
  pose.wheel_spin = spun(pose.wheel_spin, ds, axles.spin_radius);
  const float moved_x = front.x - prev_front.x, moved_z = front.z - prev_front.z;
  // The wheels point where the front axle really went, relative to the body. A car that hardly
  // moved has no usable direction and keeps its steering angle.
  if (std::hypot(moved_x, moved_z) > 0.0001f) {
    const float target = core::fclamp(wrap_angle(std::atan2(moved_x, moved_z) - yaw), -0.6f, 0.6f);
    pose.steer += core::fmin(20 * dt, 1.0f) * (target - pose.steer);
  }
  // Braking at 5 m/s² asks for a pitch of 0.03, which tips the nose down, as a positive turn about
  // X lowers +Z. A placement skips the springs, which also avoids dividing by a zero dt.
  if (drive_step(dt)) springs(pose, accel * -0.006f, vf, wrap_angle(yaw - yaw_old) / dt, dt);
  pose.tilt = about_x(pose.pitch) * about_z(pose.roll);
  // The wheels get the inverse of the body's tilt, so tilting the body brings them back to their
  // untilted places and they stay on the road.
  const Mat3 untilt = rotation_matrix(conjugate(pose.tilt));
  for (std::size_t k = 0; k < 4; ++k) pose.wheel_offsets[k] = untilt * axles.wheels[k] - axles.wheels[k];
  car.motion = AxleTrack{pose, front, rear};
}

// Two damped springs, for pitch and roll. Each rate is updated before its angle, which keeps the
// oscillation from gaining energy. Roll aims at speed times yaw rate, the sideways acceleration:
// 10 m/s at 0.3 rad/s asks for 0.027. The angles are clamped, the rates are not.
void springs(KinematicPose& pose, float pitch_target, float vf, float omega, float dt) {
  pose.pitch_rate += dt * ((pitch_target - pose.pitch) * 81 - pose.pitch_rate * 9.900001f);
  pose.pitch = core::fclamp(pose.pitch + pose.pitch_rate * dt, -0.06f, 0.06f);
  pose.roll_rate += dt * ((vf * omega * 0.009f - pose.roll) * 81 - pose.roll_rate * 9.900001f);
  pose.roll = core::fclamp(pose.roll + pose.roll_rate * dt, -0.06f, 0.06f);
}

}  // namespace

// Averages wheels 0 and 1 into one axle and 2 and 3 into the other, and takes whichever has the
// larger z as the front, so the order of the pairs does not matter there.
CarAxles car_axles(const TrafficModel& model) {
  const auto& w = model.params.shape.wheels;
  CarAxles axles;
  for (std::size_t k = 0; k < 4; ++k) axles.wheels[k] = w[k].centre;
  const float a = (w[0].centre.z + w[1].centre.z) / 2;
  const float b = (w[2].centre.z + w[3].centre.z) / 2;
  float hi = a, lo = b;
  if (!std::isnan(b)) {
    hi = a > b ? a : b;
    lo = a > b ? b : a;
  }
  // Axles less than a metre apart leave the defaults of CarAxles in place.
  if (hi - lo >= 1.0f) {  // false for NaN
    axles.front = hi;
    axles.rear = lo;
    axles.wheelbase = hi - lo;
  }
  // spun divides by this radius, so it must not reach zero.
  axles.spin_radius = core::fmax(w[0].radius, 0.1f);
  axles.steer_base = ((w[0].centre.z + w[1].centre.z) - (w[2].centre.z + w[3].centre.z)) / 2;
  return axles;
}

void move_car_on_lane(TrafficCar& car, const RoadGraph& graph, const CarAxles& axles, float ds, float accel, float dt,
                      bool axle_motion) {
  if (car.route.empty()) index_out_of_bounds("car route", 0, 0);
  if (std::holds_alternative<Body>(car.motion)) return;
  if (axle_motion)
    move_as_axle_track(car, graph, axles, ds, accel, dt);
  else
    move_as_lane_point(car, graph, axles, ds, dt);
}

// Lets the car drift slowly across its lane. Progress is counted in metres driven, so a standing
// car does not wander, and offsets beyond 1.1 m are first worked off.
void wander_in_lane(TrafficCar& car, core::XorShift64Star& rng, float ds, bool may_wander, float speed,
                    float plus_room, float minus_room) {
  if (any_lateral_goal(car)) return;
  car.lateral_speed = 0;
  const float h = car.lateral;
  // Stretches the distances with speed so that the drift stays gentle: 1 up to 5 m/s, 4 at 20 m/s.
  const float m = core::fmax(speed / 5, 1.0f);
  if (std::abs(h) > 1.1f) {
    // Comes back by 0.1 m per metre driven at low speed, a quarter of that at 20 m/s, and stops
    // exactly at the limit on the same side.
    car.lateral = std::copysign(core::fmax(std::abs(h) - ds * 0.1f / m, 1.1f), h);
    car.wander_target = core::fclamp(car.wander_target, -1.1f, 1.1f);
    car.wander_span = 0;
    return;
  }
  if (!may_wander) {
    car.lateral = h * 0.98f;
    car.wander_span = 0;
    return;
  }
  car.wander_left -= ds;
  if (car.wander_left <= 0) {
    const float u1 = rng.uniform();
    const float u2 = rng.uniform();
    car.wander_left = (u1 * 20 + 10) * m;
    car.wander_target = u2 * 0.99f - 0.5f;
    car.wander_span = 0;
  }
  // The rooms can shrink as the car drives, so the target is checked against them on each call.
  const float clamped = core::fclamp(car.wander_target, -core::fmax(minus_room, 0.0f), core::fmax(plus_room, 0.0f));
  bool restart = false;
  if (!(clamped == car.wander_target)) {
    car.wander_target = clamped;
    restart = true;
  } else {
    // A lateral that differs from the last one written here was moved by something else, and the
    // old curve would make the car jump.
    restart = car.wander_span <= 0 || std::abs(h - car.wander_last) > 0.0001f;
  }
  if (restart) {
    car.wander_from = h;
    // Even when little distance is left, the new curve gets at least 10 * m metres. This also
    // keeps the divisor below above zero.
    car.wander_span = core::fmax(car.wander_left, m * 10);
    car.wander_left = car.wander_span;
  }
  const float w = core::fclamp(1 - car.wander_left / car.wander_span, 0.0f, 1.0f);
  // Smooth step from start to target with no sideways speed at either end: a quarter of the way
  // along, 0.156 of the offset is covered.
  car.lateral = core::fclamp(car.wander_from + (car.wander_target - car.wander_from) * w * w * (3 - 2 * w), -1.1f, 1.1f);
  car.wander_last = car.lateral;
}

// Despite its name, track.time serves as a distance here: its change rolls the wheels and, divided
// by dt, gives the speed. The points lie 0.25 apart on that scale.
void follow_track(TrafficCar& car, const RoadGraph& graph, const CarAxles& axles, float dt) {
  if (!car.track) return;
  ManoeuvreTrack& track = *car.track;
  const float t0 = track.time, r0 = track.rate;
  const bool done = advance_track(track, dt);
  const std::size_t n = track.points.size();
  if (std::holds_alternative<Body>(car.motion)) {
    car.track.reset();
    return;
  }
  Vec3 p;
  float heading = 0, dir = 1, target = 0;
  if (n > 0) {
    const float f = core::fclamp(track.time * 4, 0.0f, static_cast<float>(n - 1));
    // Stopping at n - 2 leaves a next point to blend towards. With five points and time 1, f is 4,
    // i is 3 and frac is 1, which is exactly the last point.
    const std::size_t i = n < 2 ? 0 : std::min(core::saturate_cast<std::size_t>(std::floor(f)), n - 2);
    const std::size_t j = std::min(i + 1, n - 1);
    const float frac = f - static_cast<float>(i);
    const TrackPoint& a = track.points[i];
    const TrackPoint& b = track.points[j];
    p = {a.x + (b.x - a.x) * frac, a.y + (b.y - a.y) * frac, a.z + (b.z - a.z) * frac};
    heading = a.heading + frac * wrap_angle(b.heading - a.heading);
    dir = b.reverse != 0 ? -1.0f : 1.0f;
    if (n >= 2) {
      // The small addition picks the coming interval when rounding leaves the time just short of a
      // point.
      const std::size_t k = std::min(core::saturate_cast<std::size_t>(std::floor(track.time * 4 + 0.001f)), n - 2);
      const float span = track.points[k + 1].reverse != 0 ? -0.25f : 0.25f;
      const float curvature = wrap_angle(track.points[k + 1].heading - track.points[k].heading) / span;
      target = core::fclamp(std::atan(axles.wheelbase * curvature), -0.6f, 0.6f);
    }
  }
  const float pitch_target = dt > 0 ? ((track.rate - r0) / dt) * dir * -0.006f : 0.0f;
  const float moved = (track.time - t0) * dir;
  KinematicPose pose = pose_of(car.motion);
  const float yaw_old = yaw_of(pose.rotation);
  pose.prev_position = pose.position;
  pose.prev_rotation = pose.rotation;
  pose.prev_tilt = pose.tilt;
  pose.position = p;
  pose.rotation = about_y(heading);
  const Vec3 forward{std::sin(heading), 0, std::cos(heading)};
  pose.wheel_spin = spun(pose.wheel_spin, moved, axles.spin_radius);
  pose.steer += core::fmin(8 * dt, 1.0f) * (target - pose.steer);
  if (drive_step(dt)) springs(pose, pitch_target, moved / dt, wrap_angle(heading - yaw_old) / dt, dt);
  pose.tilt = about_x(pose.pitch) * about_z(pose.roll);
  const Mat3 untilt = rotation_matrix(conjugate(pose.tilt));
  for (std::size_t k = 0; k < 4; ++k) pose.wheel_offsets[k] = untilt * axles.wheels[k] - axles.wheels[k];
  const Vec3 front = p + forward * axles.front;
  car.motion = AxleTrack{pose, front, p + forward * axles.rear};
  // The track moves the car meanwhile, so its road speed stays zero and it rejoins the lane from a
  // stand.
  car.v = 0;
  car.brake_lights = 0;
  if (!done) return;
  car.track.reset();
  car.nudge = car.nudge_rate = 0;
  if (car.route.empty()) index_out_of_bounds("car route", 0, 0);
  // The car goes back to its route where it now stands: s comes from projecting its position, the
  // lateral offset from how far the front axle is off the lane. The nudge was cleared before, or
  // it would be added on top.
  car.s = segment_project(segment_at(graph, car.route.front()), p).along;
  const SegmentPlace lane = car_lane_point(car, graph, axles.front);
  car.lateral = core::fclamp(dot(front - lane.point, right_of(lane.direction)), -1.8f, 1.8f);
  car.wander_target = 0;
  car.wander_left = 10.0f;
  car.lateral_speed = 0;
}

void approach_lateral(TrafficCar& car, float target, float limit, float dt) {
  const float delta = target - car.lateral;
  // A speed of sqrt(3 d) can be braked to zero over d at 1.5 m/s², so the approach slows in time:
  // at 0.48 m from the target it is 1.2 m/s.
  const float c = std::copysign(core::fmin(std::sqrt(3.0f * std::abs(delta)), limit), delta);
  const float change = std::isnan(c) ? c : std::clamp(c - car.lateral_speed, -0.0125f, 0.0125f);
  car.lateral_speed = std::isnan(change) ? change : std::clamp(car.lateral_speed + change, -std::abs(c), std::abs(c));
  const float step = car.lateral_speed * dt;
  // The last step lands on the target, and the next call then finds no distance left and brings
  // the speed to zero.
  if (std::abs(delta) > std::abs(step))
    car.lateral += step;
  else
    car.lateral = target;
}

}  // namespace brenvik::game::traffic
