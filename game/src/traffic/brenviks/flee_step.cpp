/*
 * Advances one fleeing car by a time step, with all lasting state in its RoutePlan. flee_car_step
 * ages the timers, handles the stopping states, picks a speed by mode and limits it by curve and
 * traffic, then writes either direct controls or a target point with a target speed. State 0
 * drives, 1 slows down, 2 holds the brakes and 3 is the end. The stuck check comes last because it
 * reads the blocked flags and target speed set in the same step; it may start a turn or a push,
 * which later steps watch until it finishes.
 */
#include "brenvik/game/traffic/brenviks/flee_step.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "brenvik/core/num.hpp"
#include "brenvik/game/vehicle/car/vec_math.hpp"

namespace brenvik::game::traffic {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

float hdist(float ax, float az, float bx, float bz) { return std::hypot(ax - bx, az - bz); }

// Rise and fall have separate step limits, and the result stops at the goal instead of
// overshooting it.
float move_towards(float value, float goal, float up, float down) {
  if (goal > value) return std::min(goal, value + up);
  return std::max(goal, value - down);
}

DriveInput controls_of(float throttle, float brake, float steer, float hold) {
  DriveInput input;
  input.throttle = throttle;
  input.brake_pedal = brake;
  input.steer = steer;
  input.handbrake = hold;
  input.smooth_steering = 0;
  return input;
}

// The forward coordinate of a point in the car's frame.
float forward_of(const FleeCarView& car, float x, float z) {
  return (x - car.position.x) * car.heading_x + (z - car.position.z) * car.heading_z;
}

// Turns the centre offset into world axes and takes it off the body position. The result is the
// car.position from which the distances in this step are measured.
Vec3 body_reference(const VehicleState& body) {
  const Vec3 offset{body.params.centre_x, body.params.cog_height, body.params.cog_z};
  return body.position - rotate(body.orientation, offset);
}

void tick_timers(RoutePlan& plan, float dt) {
  if (plan.age_running) plan.age += dt;
  plan.hit_cooldown = core::fmax(plan.hit_cooldown - dt, 0.0f);
  // A hit stays recent for 3 seconds, while hit marks last 12.
  if (plan.hit_recent) {
    plan.since_hit += dt;
    if (plan.since_hit > 3) plan.hit_recent = false;
  }
  for (HitMark& mark : plan.hit_marks) mark.age += dt;
  std::erase_if(plan.hit_marks, [](const HitMark& m) { return m.age >= 12; });
  // last_reverse 2 means no turn has been made yet, so there is nothing to measure time from.
  if (plan.last_reverse != 2) plan.since_manoeuvre += dt;
}

void end_run(RoutePlan& plan, std::uint8_t reason) {
  // 255 stands for no reason yet; the first reason is kept if the run is ended again.
  if (plan.end_reason == 255) plan.end_reason = reason;
  plan.state = 3;
}

// The nearest car in one lane. The infinite gap lets any candidate replace it, and who stays -1
// while the lane is free.
struct LaneHolder {
  float gap = inf;
  float speed = 0;
  int who = -1;
};

// Tries ten short turns, forwards and in reverse at five steering values, and rates each by how
// well the car could drive on from where it ends. The caller must make sure that the corridor has
// samples, because the nearest one is indexed without a check.
void plan_turn(RoutePlan& plan, const FleeCorridor& corridor, const FleeCarView& car, const FleeChase& chase,
               float threshold) {
  std::vector<CorridorObstacle> obstacles;
  for (const CorridorObstacle& o : corridor.obstacles)
    if (hdist(o.x, o.z, car.position.x, car.position.z) <= 15) obstacles.push_back(o);
  std::vector<MovingBox> cars = corridor.cars;
  if (chase.kind != FleeChase::none) {
    const float speed = std::hypot(chase.velocity.x, chase.velocity.z);
    const bool in_car = chase.kind == FleeChase::car;
    // The chaser joins the moving boxes as car-sized or person-sized. Its heading comes from its
    // velocity, with +Z when it stands still and has no direction.
    cars.push_back({chase.position.x, chase.position.z, chase.velocity.x, chase.velocity.z,
                    speed > 0 ? chase.velocity.x / speed : 0.0f, speed > 0 ? chase.velocity.z / speed : 1.0f,
                    in_car ? 0.9f : 0.4f, in_car ? 2.3f : 0.4f});
  }
  const PlanBoxes boxes{obstacles, cars};
  const PlanPose pose{car.position.x, car.position.z, car.heading_x, car.heading_z};
  const StartClearances here = start_clearances(boxes, corridor.params, pose);

  // The offsets the car may aim for after the turn.
  std::size_t nearest = 0;
  float best_d = inf;
  for (std::size_t i = 0; i < corridor.samples.size(); ++i) {
    const float d = hdist(corridor.samples[i].x, corridor.samples[i].z, pose.x, pose.z);
    if (d < best_d) best_d = d, nearest = i;
  }
  const float left = corridor.samples[nearest].left, right = corridor.samples[nearest].right;
  std::vector<float> offsets;
  // Offsets go in steps of 1 from the left edge: left 2 and right 3.5 give -2 to 3. The centre
  // line, clamped to the corridor, and the current offset are added since the steps may miss them.
  for (int k = 0; k <= static_cast<int>(std::floor(left + right)); ++k) offsets.push_back(static_cast<float>(k) - left);
  offsets.push_back(core::fclamp(0.0f, -left, right));
  offsets.push_back(plan.lateral_offset);

  bool found = false;
  float best_score = -inf;
  ManoeuvreChoice best_pair;
  float best_length = 0;
  for (const bool reverse : {true, false})
    for (const float steer : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}) {
      const TurnTry t = try_turn(boxes, here, corridor.params, pose, reverse, steer, 3.0f);
      // A turn that gets less than half a unit far would not free the car.
      if (t.distance < 0.5f) continue;
      // Clearances are taken again at the end of the turn, as those from the present pose do not
      // hold there.
      const StartClearances there = start_clearances(boxes, corridor.params, t.pose);
      const StartState start{t.pose, 0.0f, 0.0f, plan.lateral_offset};
      std::size_t first = 0;
      float first_d = inf;
      for (std::size_t i = 0; i < corridor.samples.size(); ++i) {
        const float d = hdist(corridor.samples[i].x, corridor.samples[i].z, t.pose.x, t.pose.z);
        if (d < first_d) first_d = d, first = i;
      }
      float best_value = -inf;
      for (const float o : offsets) {
        const RolloutResult r =
            rollout(corridor.samples, boxes, there, corridor.params, start, {o, 3.0f, 0.5f, 5.0f}, 2.5f);
        // A rollout without contact earns 5, the same as a contact at 2.5, while a contact at 1
        // earns 2. The small terms reward progress along the samples and discourage a change of
        // offset.
        const float value = (r.contact.present() ? 2 * r.contact.time : 5.0f) +
                            0.05f * (static_cast<float>(r.sample) - static_cast<float>(first)) -
                            0.05f * std::abs(o - plan.lateral_offset);
        best_value = std::max(best_value, value);
      }
      const auto repeats = std::count(plan.manoeuvre_history.begin(), plan.manoeuvre_history.end(),
                                      ManoeuvreChoice{static_cast<std::uint8_t>(reverse), steer});
      // Each earlier use of the same pair costs 3, more than most progress can win back: a pair
      // worth 5 drops to 2 after one use, so a failed turn gives way to another. Longer turns cost
      // slightly more.
      const float score = best_value - 0.1f * t.distance - 3.0f * static_cast<float>(repeats);
      if (!found || score > best_score) {
        found = true;
        best_score = score;
        best_pair = {static_cast<std::uint8_t>(reverse), steer};
        best_length = t.distance;
      }
    }
  if (!found) {
    plan.stuck_time = threshold - 0.5f;  // try again in half a second
    return;
  }
  plan.manoeuvre = manoeuvre::Turn{best_pair.reverse, best_pair.steer, car.position, best_length, 0.0f};
  // Kept beyond the turn itself, so that flee_manoeuvre_step can tell whether the car has since
  // left this spot.
  plan.manoeuvre_origin = car.position;
  plan.last_reverse = best_pair.reverse;
  plan.last_steer = best_pair.steer;
  plan.since_manoeuvre = 0;
  plan.manoeuvre_history.push_back(best_pair);
  plan.stuck_time = 0;
}

}  // namespace

// Mode 2 driving: finds the nearest car in each of three lanes, changes lane when another has more
// room, and follows what is ahead. It moves plan.lateral_offset itself and returns a smoothed
// speed that is already in world units. The route needs at least two points.
float three_lane_speed(RoutePlan& plan, std::span<const Vec3> points, RoutePosition at, const FleeCarView& car,
                       const FleeChase& chase, std::span<const NearCar> near_cars, float dt) {
  const RouteFrame here = route_frame_at(plan.edges, points, at.piece, at.fraction);
  const std::array<float, 3> lane_offset{-here.left_width, 0.0f, here.right_width};

  std::vector<NearCar> candidates(near_cars.begin(), near_cars.end());
  if (chase.kind == FleeChase::car) {
    const float speed = std::hypot(chase.velocity.x, chase.velocity.z);
    const Vec3 forward = speed > 0 ? Vec3{chase.velocity.x / speed, 0, chase.velocity.z / speed} : Vec3{0, 0, 1};
    candidates.push_back({chase.position, chase.velocity, forward, 0.9f, 2.2f});
  }
  std::array<LaneHolder, 3> holders;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const NearCar& c = candidates[i];
    const float distance = hdist(c.position.x, c.position.z, car.position.x, car.position.z);
    if (!(distance <= 40)) continue;
    const float fl = std::hypot(c.forward.x, c.forward.z);
    const float facing = fl > 0 ? (c.forward.x * car.heading_x + c.forward.z * car.heading_z) / fl : 0.0f;
    // Drops cars that head almost straight towards this one (beyond about 150 degrees) and those
    // more than 1 behind.
    if (facing < -0.866f || forward_of(car, c.position.x, c.position.z) < -1) continue;
    const RoutePosition its = route_locate(points, at.piece, c.position);
    const RouteFrame f = route_frame_at(plan.edges, points, its.piece, its.fraction);
    const float lateral = (c.position.x - f.point.x) * f.axis_x + (c.position.z - f.point.z) * f.axis_z;
    const float gap = core::fmax(distance - car.half_length - c.half_length, 0.0f);
    const float reach = c.half_width + car.half_width;
    const float speed = core::fmax(facing, 0.0f) * std::hypot(c.velocity.x, c.velocity.z);
    // A car between two lanes holds both: at lateral 1 with a reach of 1.8 it blocks the lanes at
    // 0 and 2.
    for (int k = 0; k < 3; ++k)
      if (std::abs(lateral - lane_offset[k]) < reach && gap < holders[k].gap)
        holders[k] = {gap, speed, static_cast<int>(i)};
  }

  plan.lane_timer += dt;
  // The timer restarts on a change, so lanes are switched at most once per second.
  if (plan.lane_timer >= 1) {
    const float g0 = holders[0].gap, g1 = holders[1].gap, g2 = holders[2].gap;
    const std::uint64_t lane = std::min<std::uint64_t>(plan.lane, 2);
    const float g = holders[lane].gap;
    const bool centre_free = holders[1].who < 0;
    std::uint64_t next = lane;
    // A lane is taken when its gap is above 10 and larger than the present one. From the centre
    // the right side is tried first.
    if (lane == 1) {
      if (g2 > 10 && g < g2) next = 2;
      else if (g0 > 10 && g < g0) next = 0;
    } else if (lane == 0) {
      if (g1 > 10 && g < g1) next = 1;
      else if (g2 > 10 && g < g2 && (centre_free || g1 > 10 || holders[1].who == holders[0].who)) next = 2;
    } else {
      if (g1 > 10 && g < g1) next = 1;
      else if (g0 > 10 && g < g0 && (centre_free || g1 > 10 || holders[1].who == holders[2].who)) next = 0;
    }
    if (next != lane) {
      plan.lane = next;
      plan.lane_timer = 0;
    }
  }
  // Sideways speed is a share of driving speed that grows from 0 after a change to 0.2 after two
  // thirds of a second, so the swerve starts gently. At lane_speed 10 that ends at 2 per second.
  const float rate = core::fmax(plan.lane_speed, 1.0f) * core::fmin(0.3f * plan.lane_timer, 0.2f);
  plan.lateral_offset = move_towards(plan.lateral_offset, lane_offset[std::min<std::uint64_t>(plan.lane, 2)],
                                     rate * dt, rate * dt);

  const RoutePosition far = route_advance(points, at.piece, at.fraction, 30.0f);
  const Vec3 a = points[far.piece], b = points[far.piece + 1];
  const float pl = std::hypot(b.x - a.x, b.z - a.z);
  const float along = pl > 0 ? ((b.x - a.x) * car.heading_x + (b.z - a.z) * car.heading_z) / pl : 0.0f;
  // Full speed is 22 when the route 30 ahead runs along the heading; the 0.4 floor leaves 8.8 for
  // sharp bends.
  float s = core::fmax(along, 0.4f) * 22.0f;
  for (int k = 0; k < 3; ++k) {
    // Goes by the present offset, not the chosen lane, so during a change the cars in both lanes
    // can limit the speed.
    if (holders[k].who < 0 || !(std::abs(lane_offset[k] - plan.lateral_offset) <= 1.5f * car.half_width)) continue;
    const float r = core::fmax(holders[k].gap - 5, 0.0f);
    const float f = core::fmin(r / 10, 2.0f);
    const float sp = holders[k].speed;
    // With a leader at 12, a gap of 10 gives 6, a gap of 15 matches the 12, a gap of 20 gives 17
    // and from 25 on the limit is 22. The square root below is the speed that braking at 5 can
    // shed before the gap shrinks to 5.
    const float limit = f > 1 ? (22 - sp) * (f - 1) + sp : f * sp;
    s = std::min({s, limit, sp + std::sqrt(10 * r)});
  }
  plan.lane_speed = move_towards(plan.lane_speed, s, 3 * dt, 10 * dt);
  return core::fmax(plan.lane_speed, 0.0f);
}

// Either watches a running manoeuvre for its end or counts how long the car has been stuck and
// picks a new one. It changes the plan but sets no controls.
void flee_manoeuvre_step(RoutePlan& plan, const std::optional<FleeCorridor>& corridor, const FleeCarView& car,
                         const FleeChase& chase, float dt) {
  if (auto* turn = std::get_if<manoeuvre::Turn>(&plan.manoeuvre)) {
    turn->elapsed += dt;
    const float travelled = hdist(car.position.x, car.position.z, turn->origin.x, turn->origin.z);
    const float contact_ahead = forward_of(car, plan.hit_point.x, plan.hit_point.z);
    // The hit must be younger than the turn and lie on the side the car moves towards, so the
    // contact that caused the turn does not end it.
    const bool struck_ahead = plan.hit_recent && plan.since_hit < turn->elapsed && turn->elapsed > 0.3f &&
                              (turn->reverse ? contact_ahead < 0 : contact_ahead > 0);
    // The time limit catches a turn that cannot cover its length: for length 3 it is 2.7 seconds.
    if (travelled >= turn->length || turn->elapsed > turn->length / 2.5f + 1.5f || struck_ahead)
      plan.manoeuvre = manoeuvre::None{};
    return;
  }
  if (auto* push = std::get_if<manoeuvre::PushThrough>(&plan.manoeuvre)) {
    push->elapsed += dt;
    bool mark_ahead = false;
    // Marks older than the push are skipped, since they may be the very thing being pushed
    // through.
    for (const HitMark& m : plan.hit_marks)
      if (m.age < push->elapsed && forward_of(car, m.x, m.z) > 0) mark_ahead = true;
    if (push->elapsed > 2.5f || hdist(car.position.x, car.position.z, push->start.x, push->start.z) >= 8 ||
        (push->elapsed > 0.3f && mark_ahead))
      plan.manoeuvre = manoeuvre::None{};
    return;
  }

  // A low target speed behind moving traffic is waiting, not being stuck, so it does not count.
  const bool wants_to_move = plan.target_speed > 1 || (plan.blocked && !plan.blocked_moving);
  if (wants_to_move && std::abs(car.forward_speed) < 0.5f) plan.stuck_time += dt;
  else plan.stuck_time = 0;

  bool obstacle_front = plan.blocked_static;
  // A fresh mark counts as in front from slightly behind the reference point onwards, which takes
  // in contacts along the front part of the sides.
  for (const HitMark& m : plan.hit_marks)
    if (m.age < 1 && forward_of(car, m.x, m.z) > -0.5f * car.half_length) obstacle_front = true;
  bool chase_front = false;
  if (chase.kind != FleeChase::none) {
    const float f = forward_of(car, chase.position.x, chase.position.z);
    chase_front = f > 0 && hdist(chase.position.x, chase.position.z, car.position.x, car.position.z) < 4 + car.half_length;
  }
  // The history describes attempts at one spot. After 12 seconds or 5 units of travel it no longer
  // applies, and repeats are not penalised.
  if (plan.last_reverse == 2 || plan.since_manoeuvre >= 12 ||
      hdist(car.position.x, car.position.z, plan.manoeuvre_origin.x, plan.manoeuvre_origin.z) >= 5)
    plan.manoeuvre_history.clear();

  // A chaser alone in front may move off by itself, so the car waits longer for it than for an
  // obstacle.
  const float threshold = chase_front && !obstacle_front ? 2.5f : 0.6f;
  if (plan.stuck_time < threshold) return;
  if (plan.hit_recent && plan.since_hit < 1 &&
      forward_of(car, plan.hit_point.x, plan.hit_point.z) <= -0.5f * car.half_length)
    return;  // pushed from behind: driving on frees the car

  // With nothing known in front and two turns already tried here, another turn is unlikely to
  // help, and the car pushes through instead.
  if (obstacle_front || chase_front || plan.manoeuvre_history.size() < 2) {
    // plan_turn needs samples; without them the check is put off by half a second.
    if (!corridor || corridor->samples.empty()) {
      plan.stuck_time = threshold - 0.5f;
      return;
    }
    plan_turn(plan, *corridor, car, chase, threshold);
    return;
  }
  plan.manoeuvre = manoeuvre::PushThrough{car.position, 0.0f, 1.0f};
  plan.stuck_time = 0;
  // After the push, turns are again allowed first.
  plan.manoeuvre_history.clear();
}

// One full step for the car. The timers run in each state, but an early return leaves the previous
// target and target speed in the plan.
void flee_car_step(RoutePlan& plan, std::span<const Vec3> points, RoutePosition at, const VehicleState& body,
                   float half_width, float half_length, float look_ahead, const FleeChase& chase,
                   std::span<const NearCar> near_cars, float dt) {
  tick_timers(plan, dt);
  const std::size_t n = points.size();
  // Leaves piece + 1 a valid index. Shorter routes end the run further down.
  if (n >= 2) at.piece = std::min<std::uint64_t>(at.piece, n - 2);

  const Vec3 forward = rotate(body.orientation, Vec3{0, 0, 1});
  FleeCarView car;
  car.position = body_reference(body);
  car.half_width = half_width;
  car.half_length = half_length;
  const float fl = std::hypot(forward.x, forward.z);
  if (fl > 0) car.heading_x = forward.x / fl, car.heading_z = forward.z / fl;
  const float hv = std::hypot(body.velocity.x, body.velocity.z);
  // Above speed 1 the heading follows the motion, so in a slide or in reverse "ahead" is where the
  // car is going. forward_speed still uses the body's own axis and turns negative in reverse.
  if (hv > 1) car.heading_x = body.velocity.x / hv, car.heading_z = body.velocity.z / hv;
  car.forward_speed = body.velocity.x * forward.x + body.velocity.y * forward.y + body.velocity.z * forward.z;
  const bool chased = chase.kind != FleeChase::none;
  // Infinity without a chaser drives the closeness terms to their -200 floor.
  const float chase_distance =
      chased ? hdist(chase.position.x, chase.position.z, car.position.x, car.position.z) : inf;
  const float chase_speed = chase.kind == FleeChase::car ? std::hypot(chase.velocity.x, chase.velocity.z) : 0.0f;

  // Cleared each step, as the code below sets them only when they apply.
  plan.controls.reset();
  plan.blocked = plan.blocked_static = plan.blocked_moving = false;

  switch (plan.state) {
    case 3:
      plan.controls = controls_of(0, 1, 0, 1);
      return;
    case 2:
      plan.controls = controls_of(0, 1, 0, 1);
      plan.stop_timer -= dt;
      if (plan.stop_timer <= 0) end_run(plan, 2);
      return;
    case 1: {
      float steer = 0;
      if (chased) {
        const float cv = std::hypot(chase.velocity.x, chase.velocity.z);
        const float d = cv > 0 ? (chase.velocity.x * car.heading_x + chase.velocity.z * car.heading_z) / cv : 0.0f;
        // Steering grows with the chaser's speed and its angle to the car: 20 route units at a
        // right angle give 0.2, a parallel course gives 0, and 0.4 is the cap.
        steer = core::fmin(core::fmax(chase_speed / route_speed_unit * (1 - d) * 0.01f, 0.0f), 0.4f);
        const bool positive = (chase.position.z - car.position.z) * car.heading_x <
                              (chase.position.x - car.position.x) * car.heading_z;
        if (!positive) steer = -steer;
      }
      plan.controls = controls_of(0, 0.3f, steer, 0);
      if (std::abs(car.forward_speed) < 6.12f) {
        // Level 80 ends as soon as it is slow; other levels first hold the brakes for a second in
        // state 2.
        if (plan.level == 80) {
          end_run(plan, 4);
        } else {
          plan.state = 2;
          plan.stop_timer = 1.0f;
        }
      }
      return;
    }
    default:
      break;
  }
  if (n < 2) {
    end_run(plan, 3);
    return;
  }
  std::optional<FleeCorridor> corridor =
      build_flee_corridor(plan, points, at, body, half_width, half_length, near_cars);

  // Modes 1 and 3 give up under pressure and end near the route's end.
  if (plan.mode == 1 || plan.mode == 3) {
    if (plan.pressure >= 100) {
      // The slowing controls of state 1 begin with the next step, since this one returns without
      // setting any.
      plan.pressure = 102;
      plan.state = 1;
      return;
    }
    const Vec3 last = points[n - 1];
    if (hdist(last.x, last.z, car.position.x, car.position.z) < (plan.level == 80 ? 25.0f : 100.0f)) {
      end_run(plan, 0);
      return;
    }
  }
  // Grip times gravity is the acceleration the tyres can hold; the curve limit is given just a
  // part of it.
  const float grip = body.params.tyre_grip * 9.81f;
  const float curve = curve_speed_limit(points, at.piece, at.fraction, core::fmax(car.forward_speed, 0.0f),
                                        0.75f * grip, 0.6f * grip);
  const RoutePosition ahead = route_advance(points, at.piece, at.fraction, look_ahead);
  const RouteFrame ahead_frame = route_frame_at(plan.edges, points, ahead.piece, ahead.fraction);
  const RoutePointAt further = route_point_after(points, ahead.piece, ahead.fraction, 30.0f);
  // Compares the heading with the route from the look-ahead point to 30 beyond it. It stays 1,
  // meaning straight on, when both points coincide.
  float o = 1;
  {
    const float dx = further.point.x - ahead_frame.point.x, dz = further.point.z - ahead_frame.point.z;
    const float l = std::hypot(dx, dz);
    if (l > 0) o = (dx * car.heading_x + dz * car.heading_z) / l;
  }
  const Vec3 second_last = points[n - 2];
  const float end_distance = hdist(second_last.x, second_last.z, car.position.x, car.position.z);
  const bool near_end = plan.sprint_distance > end_distance;
  // Level 80 drives along with the traffic until the first noticeable pressure, then flees like
  // the rest of its mode.
  const bool calm80 = plan.level == 80 && plan.pressure < 0.1f;

  float w = 0;
  if (plan.mode == 2) {
    if (chased) {
      // Staying within 25 for more than 10 seconds ends a mode 2 run, as does coming within 8
      // once. Getting further away than 25 restarts the count.
      plan.near_timer = chase_distance <= 25 ? plan.near_timer + dt : 0.0f;
      if (chase_distance < 8 || plan.near_timer > 10) {
        end_run(plan, 1);
        return;
      }
    }
    w = three_lane_speed(plan, points, at, car, chase, near_cars, dt);
  } else if (calm80) {
    w = follow_speed_ahead(near_cars, car.position, car.heading_x, car.heading_z, half_width, half_length) *
        route_speed_unit;
  } else if (plan.mode == 1 || plan.mode == 3) {
    if (near_end && plan.level != 80) {
      w = 61.2f;
    } else {
      const float c = chase_speed / route_speed_unit;
      float s = 0;
      if (plan.mode == 1) {
        s = mode1_speed(c, chase_distance, plan.age, plan.level);
      } else {
        const bool chase_ahead =
            chased && forward_of(car, chase.position.x, chase.position.z) > -1;
        s = mode3_speed(c, chase_distance, chase_ahead, plan.age);
      }
      w = core::fmin(s, heading_rule(o)) * route_speed_unit;
    }
  } else {
    w = mode0_speed(chase_speed / route_speed_unit, chase_distance, near_end, o, flee_edge_enabled());
  }

  // Bites in bends only, as following gives at most 300: at o = 0.5 the limit is 240, while at o =
  // 1 it is 624.
  if (calm80) w = core::fmin(w, heading_rule(o) * 0.6f * route_speed_unit);
  if (plan.level == 80) {
    if (end_distance < 5) {
      end_run(plan, 0);
      return;
    }
    // Falls in a line from 300 route units at distance 20 to 50 at distance 5, where the run ends,
    // so the car does not stop short of it.
    if (end_distance < 20) w = core::fmin(w, core::fmax(end_distance - 2, 0.0f) * 300 / 18 * route_speed_unit);
  }
  const float speed = core::fmin(w * plan.speed_factor, curve);

  // Neutral values: full look-ahead and no speed cap, for the cases that skip the corridor step.
  OffsetStep lateral{1.0f, inf, false, false};
  if (calm80) {
    // Keeps to the left edge of the route while driving calmly.
    plan.lateral_offset = -ahead_frame.left_width;
  } else if (plan.mode != 2 && corridor) {
    // Mode 2 is left out because three_lane_speed has already moved the offset.
    lateral = corridor_offset_step(plan, *corridor, points, at, ahead_frame.left_width, ahead_frame.right_width,
                                   speed, dt);
  }
  RouteFrame target_frame = ahead_frame;
  if (lateral.pace < 1) {
    // A pace below 1 brings the target closer for a sharper swerve: look-ahead 20 at pace 0.5 aims
    // 10 ahead, and never less than 5.
    const RoutePosition p = route_advance(points, at.piece, at.fraction, core::fmax(look_ahead * lateral.pace, 5.0f));
    target_frame = route_frame_at(plan.edges, points, p.piece, p.fraction);
  }
  plan.target = {target_frame.point.x + plan.lateral_offset * target_frame.axis_x, target_frame.point.y,
                 target_frame.point.z + plan.lateral_offset * target_frame.axis_z};
  // The flags mean that traffic or an obstacle, not the route, sets the speed; the stuck check
  // below relies on that.
  if (lateral.cap < speed) {
    plan.blocked = true;
    plan.blocked_static = lateral.blocked_static;
    plan.blocked_moving = lateral.blocked_moving;
    plan.target_speed = core::fmin(speed, lateral.cap);
  } else {
    plan.target_speed = speed;
  }

  if (plan.state == 0 && !plan.controls && !plan.restarted) flee_manoeuvre_step(plan, corridor, car, chase, dt);
}

}  // namespace brenvik::game::traffic
