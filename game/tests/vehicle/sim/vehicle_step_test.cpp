#include "brenvik/game/vehicle/sim/vehicle_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/game/vehicle/car/inertia.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "vehicle/car/test_car_params.hpp"

namespace brenvik::game {
namespace {

constexpr float dt = 1.0f / 120;

Quat yaw(float a) { return {0, std::sin(a / 2), 0, std::cos(a / 2)}; }
Quat pitch_up(float a) { return {std::sin(-a / 2), 0, 0, std::cos(-a / 2)}; }

// A car whose model origin stands at `origin` (wheels on the ground there when it is level).
VehicleState car_at(Vec3 origin, Quat orientation = {}, float forward_speed = 0) {
  const VehicleParams p = test::test_car_params();
  const Vec3 com = origin + rotate(orientation, {p.centre_x, p.cog_height, p.cog_z});
  return new_vehicle_state(p, com, orientation, rotate(orientation, {0, 0, forward_speed}));
}

void run(VehicleState& s, const FrameCollision& frame, const DriveInput& in, float seconds) {
  for (int i = 0, n = static_cast<int>(std::lround(seconds / dt)); i < n; ++i) vehicle_step(s, frame, in, dt);
}

float forward_speed(const VehicleState& s) { return dot(s.velocity, rotate(s.orientation, {0, 0, 1})); }
float heading(const VehicleState& s) {
  const Vec3 f = rotate(s.orientation, {0, 0, 1});
  return std::atan2(f.x, f.z);
}

TEST(VehicleStep, ACarAtRestSettlesOnItsSpringsAndHolds) {
  const auto floor = testkit::sim::flat_floor();
  VehicleState s = car_at({});
  run(s, floor, {}, 3);
  EXPECT_EQ(s.gear, 1);
  EXPECT_LT(length(s.velocity), 0.01f);
  // The test car: 1300 kg, its centre of gravity at 52 percent of the wheelbase from the rear
  // axle and 0.36 x its 1.72 m top above the ground, its springs at rest 0.12 m long.
  constexpr float weight = 1300 * 9.81f, front = 0.52f;
  for (int i = 0; i < 4; ++i) {
    const WheelState& ws = s.wheel_states[i];
    EXPECT_EQ(ws.grounded, 1);
    const float share = i < 2 ? front : 1 - front;
    EXPECT_NEAR(ws.load, weight * share / 2, 0.02f * weight / 4) << i;
    EXPECT_NEAR(ws.suspension_length, 0.12f, 0.01f) << i;
  }
  EXPECT_NEAR(s.position.y, 0.36f * 1.72f, 0.01f);
}

TEST(VehicleStep, TheGearboxShiftsUpAtTheThrottlesThreshold) {
  // Up from gear 1 once the rear wheel's revs in it pass (0.32 x throttle + 0.62) of the
  // maximum 6000: 5640 at full throttle, 4680 at half, 3720 coasting.
  const auto floor = testkit::sim::flat_floor();
  struct Case {
    float throttle, threshold_rpm;
  };
  for (const Case c : {Case{1, 5640}, Case{0.5f, 4680}, Case{0, 3720}}) {
    for (const float side : {0.98f, 1.02f}) {
      VehicleState s = car_at({}, {}, 1);
      const float rpm_per_speed = s.params.gear_ratios[0] / s.params.shape.wheels[2].radius * 60 / (2 * 3.14159265f);
      s = car_at({}, {}, c.threshold_rpm * side / rpm_per_speed);
      s.gear = 1;
      s.shift_timer = 0;
      vehicle_step(s, floor, {.throttle = c.throttle}, dt);
      EXPECT_EQ(s.gear, side > 1 ? 2 : 1) << c.throttle << " " << side;
    }
  }
}

TEST(VehicleStep, AContactGivesBackATenthOfTheClosingSpeed) {
  // Head-on into a barrier at 10 m/s: the impact step leaves the car moving back at about 1 m/s.
  const auto barrier = testkit::sim::wall(5, 10, true);
  VehicleState s = car_at({-3, 0, 0}, yaw(3.14159265f / 2), 10);
  for (int i = 0; i < 240 && s.impact_recorded == 0; ++i) vehicle_step(s, barrier, {}, dt);
  ASSERT_EQ(s.impact_recorded, 1u);
  EXPECT_NEAR(s.impact.closing_speed, 10, 0.3f);
  EXPECT_NEAR(s.velocity.x, -0.1f * s.impact.closing_speed, 0.2f);
}

TEST(VehicleStep, AcceleratesShiftsUpBrakesAndComesToRest) {
  const auto floor = testkit::sim::flat_floor();
  VehicleState s = car_at({});
  run(s, floor, {.throttle = 1}, 8);
  const float fast = forward_speed(s);
  EXPECT_GT(fast, 15);
  EXPECT_GT(s.gear, 2);
  EXPECT_GT(s.position.z, 40);
  EXPECT_NEAR(s.position.x, 0, 0.5f);  // straight on
  EXPECT_LT(std::fabs(heading(s)), 0.02f);

  // Full brake: stopped within a few seconds, never past the stop.
  int steps = 0;
  while (forward_speed(s) > 0.3f && steps < 120 * 6) vehicle_step(s, floor, {.brake_pedal = 1}, dt), ++steps;
  EXPECT_LT(steps, 120 * 5);
  EXPECT_GT(steps, 60);
  EXPECT_GE(s.gear, 1);
  run(s, floor, {}, 2);
  EXPECT_LT(length(s.velocity), 0.05f);
  EXPECT_GE(s.gear, 1);
}

TEST(VehicleStep, HoldingTheBrakeAtAStandstillSelectsReverse) {
  const auto floor = testkit::sim::flat_floor();
  VehicleState s = car_at({}, {}, 0.2f);
  run(s, floor, {.brake_pedal = 0.3f}, 0.2f);
  EXPECT_EQ(s.gear, 1);
  run(s, floor, {.brake_pedal = 0.3f}, 0.2f);
  EXPECT_EQ(s.gear, -1);
  // Now the brake pedal drives backwards.
  run(s, floor, {.brake_pedal = 1}, 2);
  EXPECT_LT(forward_speed(s), -2);
  EXPECT_LT(s.position.z, -1);
}

TEST(VehicleStep, SteersAFullCircle) {
  const auto floor = testkit::sim::flat_floor();
  VehicleState s = car_at({});
  float turned = 0, last = heading(s);
  Vec3 lo = s.position, hi = s.position;
  for (int i = 0; i < 120 * 20; ++i) {
    vehicle_step(s, floor, {.throttle = 0.35f, .steer = 1, .smooth_steering = 1}, dt);
    float h = heading(s), d = h - last;
    if (d > 3.14159265f) d -= 6.2831853f;
    if (d < -3.14159265f) d += 6.2831853f;
    turned += d;
    last = h;
    lo = {std::fmin(lo.x, s.position.x), 0, std::fmin(lo.z, s.position.z)};
    hi = {std::fmax(hi.x, s.position.x), 0, std::fmax(hi.z, s.position.z)};
  }
  // Steering right (positive) turns the car toward body -x, clockwise seen from above.
  EXPECT_LT(turned, -2 * 3.14159265f);
  EXPECT_LT(hi.x - lo.x, 40);
  EXPECT_LT(hi.z - lo.z, 40);
  EXPECT_GT(hi.x - lo.x, 4);
  EXPECT_LT(s.position.x, 1);  // the circle lies on the car's right, -x
}

TEST(VehicleStep, SmoothSteeringRates) {
  const auto floor = testkit::sim::flat_floor();
  VehicleState s = car_at({});
  s.steer_position = -1;
  int steps = 0;
  while (s.steer_position < 1 && steps < 200) vehicle_step(s, floor, {.steer = 1, .smooth_steering = 1}, dt), ++steps;
  // 1/7 s to the centre, then 1/4.5 s to full lock.
  EXPECT_NEAR(steps * dt, 1.0f / 7 + 1.0f / 4.5f, 2 * dt);
}

TEST(VehicleStep, OnARampTheCarRollsBack) {
  const auto ramp = testkit::sim::ramp(0.5f, 20);
  const float z0 = 8;
  VehicleState s = car_at({0, 0.5f * z0, z0}, pitch_up(std::atan(0.5f)));
  run(s, ramp, {}, 3);
  EXPECT_LT(s.position.z, z0 - 1.5f);
  EXPECT_LT(forward_speed(s), -0.5f);
  // Still on the slope, not through it.
  EXPECT_GT(s.position.y, 0.5f * s.position.z);
}

TEST(VehicleStep, ABarrierStopsTheCarAndAPlainWallIsLeftToOthers) {
  const float quarter = 3.14159265f / 2;
  const auto barrier = testkit::sim::wall(5, 10, true);
  VehicleState s = car_at({-3, 0, 0}, yaw(quarter), 10);
  float furthest = -100;
  for (int i = 0; i < 240; ++i) {
    vehicle_step(s, barrier, {}, dt);
    furthest = std::fmax(furthest, s.position.x);
  }
  const VehicleShape& shape = s.params.shape;
  const float nose = shape.bounds_max.z - s.params.cog_z;
  EXPECT_LT(furthest + 0.97f * nose, 5.1f);
  EXPECT_EQ(s.impact_recorded, 1u);
  EXPECT_NEAR(s.impact.closing_speed, 10, 1.5f);
  EXPECT_NEAR(s.impact.normal.x, -1, 1e-4f);
  EXPECT_LT(s.velocity.x, 1.5f);
  // Contacts turn the body about y only: no pitch or roll from the impact.
  EXPECT_NEAR(rotate(s.orientation, {0, 1, 0}).y, 1, 0.01f);

  const auto plain = testkit::sim::wall(5, 10, false);
  VehicleState t = car_at({-3, 0, 0}, yaw(quarter), 10);
  run(t, plain, {}, 2);
  EXPECT_GT(t.position.x, 8);
  EXPECT_EQ(t.impact_recorded, 0u);
}

// A barrier wall at x = 5 whose triangles carry the given attribute bits.
testkit::sim::FakeFrameCollision marked_barrier(std::uint32_t attributes) {
  auto triangles = testkit::sim::wall(5, 10, true).triangles();
  for (auto& t : triangles)
    if (t.kind == testkit::sim::FakeKind::barrier) t.attributes = attributes;
  return testkit::sim::FakeFrameCollision(std::move(triangles));
}

bool keeps_a_barrier(const VehicleState& s) {
  return std::ranges::any_of(s.tri_contacts, [](const WallContact& c) { return c.kind == 2; });
}

TEST(VehicleStep, BarriersMarkedForLowOrRaisedCarsAreLeftOut) {
  // Bit 20: only cars at least 2.15 m tall meet the barrier.
  const auto for_tall_cars = marked_barrier(1u << 20);
  VehicleState low = car_at({3, 0, 0});
  ASSERT_LT(low.params.shape.bounds_max.y - low.params.shape.bounds_min.y, 2.15f);
  vehicle_step(low, for_tall_cars, {}, dt);
  EXPECT_FALSE(keeps_a_barrier(low));
  VehicleState tall = car_at({3, 0, 0});
  tall.params.shape.bounds_max.y = tall.params.shape.bounds_min.y + 2.2f;
  vehicle_step(tall, for_tall_cars, {}, dt);
  EXPECT_TRUE(keeps_a_barrier(tall));

  // Bit 18: a car with every wheel in the air more than a metre above the ground passes over.
  const auto low_barrier = marked_barrier(1u << 18);
  VehicleState high = car_at({3, 1.5f, 0});
  vehicle_step(high, low_barrier, {}, dt);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(high.wheel_states[i].grounded, 0) << i;
  EXPECT_FALSE(keeps_a_barrier(high));
  VehicleState lower = car_at({3, 0.8f, 0});
  vehicle_step(lower, low_barrier, {}, dt);
  EXPECT_TRUE(keeps_a_barrier(lower));
  // Unmarked, the barrier counts for every car.
  VehicleState plain = car_at({3, 1.5f, 0});
  vehicle_step(plain, marked_barrier(0), {}, dt);
  EXPECT_TRUE(keeps_a_barrier(plain));
}

TEST(VehicleStep, AntiLockKeepsTheWheelsTurningUnderFullBrake) {
  const auto floor = testkit::sim::flat_floor();
  float slowest[2] = {1e9f, 1e9f};
  float worst_slip[2] = {0, 0};
  for (const std::uint8_t abs_on : {0, 1}) {
    VehicleState s = car_at({}, {}, 20);
    s.abs_on = abs_on;
    run(s, floor, {}, 0.1f);  // onto its springs first
    for (int i = 0; i < 36; ++i) {
      vehicle_step(s, floor, {.brake_pedal = 1}, dt);
      for (const WheelState& w : s.wheel_states) {
        slowest[abs_on] = std::fmin(slowest[abs_on], w.spin);
        worst_slip[abs_on] = std::fmin(worst_slip[abs_on], w.slip_ratio);
      }
    }
    EXPECT_GT(forward_speed(s), 10) << int(abs_on);  // still rolling fast after 0.3 s
  }
  // Without anti-lock some wheel locks; with it every wheel keeps turning near the slip peak.
  EXPECT_EQ(slowest[0], 0.0f);
  EXPECT_GT(slowest[1], 20.0f);
  EXPECT_LT(worst_slip[0], -0.5f);
  EXPECT_GT(worst_slip[1], -0.15f);
}

TEST(VehicleStep, AntiLockNeverEasesTheBrakeBelowThirtyPercent) {
  // Braking a wheel whose last slip ratio was s scales the brake by 1 - 1.5 (|s| / 0.1 - 1.1),
  // never below 0.3: a last slip of -0.15667 gives 0.3 itself, -0.2 and -0.9 are held at 0.3,
  // -0.12 gives 0.85. The wheels turn as they are; only the slip the anti-lock reads differs.
  const auto floor = testkit::sim::flat_floor();
  VehicleState rolling = car_at({}, {}, 20);
  rolling.abs_on = 1;
  run(rolling, floor, {}, 0.1f);
  auto spin_after = [&](float last_slip) {
    VehicleState s = rolling;
    for (WheelState& w : s.wheel_states) w.slip_ratio = last_slip;
    vehicle_step(s, floor, {.brake_pedal = 1}, dt);
    return s.wheel_states[0].spin;
  };
  const float at_floor = spin_after(-0.15667f);
  EXPECT_NEAR(spin_after(-0.2f), at_floor, 1e-3f);
  EXPECT_NEAR(spin_after(-0.9f), at_floor, 1e-3f);
  // Eased less, the brake slows the wheel more.
  EXPECT_LT(spin_after(-0.12f), at_floor - 0.05f);
}

TEST(VehicleStep, AnAirborneWheelSpinsDownByHalfItsSpinPerSecond) {
  const auto floor = testkit::sim::flat_floor();
  // High in the air and moving (no holding brake), in a gear change (no engine torque).
  VehicleState s = car_at({0, 20, 0}, {}, 10);
  s.shift_timer = 1;
  for (auto& w : s.wheel_states) w.spin = 100;
  vehicle_step(s, floor, {}, dt);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.wheel_states[i].grounded, 0) << i;
    EXPECT_NEAR(s.wheel_states[i].spin, 100 * (1 - 0.5f * dt), 1e-4f) << i;
  }
}

TEST(VehicleStep, AHighCarHangsItsWheelsAndExtendsTheSprings) {
  const auto floor = testkit::sim::flat_floor();
  VehicleState s = car_at({0, 2, 0});
  vehicle_step(s, floor, {}, dt);
  const VehicleParams& p = s.params;
  const float travel = p.suspension_rest + p.suspension_droop;
  float mean_ray = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.wheel_states[i].grounded, 0);
    EXPECT_NEAR(s.wheel_states[i].suspension_length, p.suspension_rest + 2 * dt, 1e-5f);
    mean_ray += (travel + 0.3f + p.shape.wheels[i].radius) / 4;
  }
  EXPECT_NEAR(s.clearance, mean_ray, 1e-5f);
  EXPECT_LT(s.velocity.y, 0);
}

TEST(VehicleStep, AFrameShiftLeavesTheMotionUnchanged) {
  const auto floor = testkit::sim::flat_floor(0);
  const auto lowered = testkit::sim::flat_floor(-2);
  const DriveInput in{.throttle = 0.7f, .steer = 0.4f, .smooth_steering = 1};
  VehicleState a = car_at({}), b = car_at({});
  run(a, floor, in, 1);
  run(b, floor, in, 1);
  const Vec3 shift{100, 2, 50};
  vehicle_body_rebase(a, shift);
  run(a, lowered, in, 1);
  run(b, floor, in, 1);
  const Vec3 moved = a.position + shift;
  EXPECT_NEAR(moved.x, b.position.x, 1e-3f);
  EXPECT_NEAR(moved.y, b.position.y, 1e-3f);
  EXPECT_NEAR(moved.z, b.position.z, 1e-3f);
  EXPECT_NEAR(length(a.velocity - b.velocity), 0, 1e-3f);
  EXPECT_NEAR(length(a.angular_velocity - b.angular_velocity), 0, 1e-3f);
  EXPECT_NEAR(std::fabs(dot(a.orientation, b.orientation)), 1, 1e-5f);
  EXPECT_EQ(a.gear, b.gear);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.wheel_states[i].spin, b.wheel_states[i].spin, 1e-2f);
}

TEST(VehicleStep, ANonFiniteStateIsResetAndLoggedAtMostOnceASecond) {
  const auto floor = testkit::sim::flat_floor();
  core::log::CaptureSink sink;
  VehicleState s = car_at({});
  run(s, floor, {}, 0.5f);
  const Vec3 rest = s.position;
  const Quat turned = s.orientation;
  for (int i = 0; i < 60; ++i) {
    s.velocity.x = NAN;
    vehicle_step(s, floor, {}, dt);
    EXPECT_EQ(s.velocity, Vec3{});
    EXPECT_EQ(s.angular_velocity, Vec3{});
    EXPECT_EQ(s.orientation, turned);
  }
  EXPECT_NEAR(length(s.position - rest), 0, 1e-3f);
  EXPECT_EQ(sink.texts(), std::vector<std::string>{"vehicle state became non-finite; resetting motion"});
  EXPECT_EQ(sink.records().at(0).level, core::log::Level::error);
  EXPECT_EQ(sink.records().at(0).target, "brenvik_game::vehicle::sim");
  // About a second after the first line comes the second, with the count of the resets since.
  int steps = 60;
  while (sink.texts().size() < 2 && steps < 240) {
    s.velocity.x = NAN;
    vehicle_step(s, floor, {}, dt);
    ++steps;
  }
  EXPECT_GE(steps, 120);
  EXPECT_LE(steps, 122);
  ASSERT_EQ(sink.texts().size(), 2u);
  EXPECT_EQ(sink.texts()[1],
            fmt::format("vehicle state became non-finite; resetting motion ({} resets since the last line)", steps - 1));
}

TEST(VehicleStep, ADtThatIsNotAFinitePositiveNumberChangesNothing) {
  const auto floor = testkit::sim::flat_floor();
  VehicleState s = car_at({}, {}, 3);
  const Vec3 p = s.position;
  for (float bad : {0.0f, -dt, NAN, INFINITY}) vehicle_step(s, floor, {.throttle = 1}, bad);
  EXPECT_EQ(s.position, p);
  EXPECT_EQ(s.prev_position, p);
}

}  // namespace
}  // namespace brenvik::game
