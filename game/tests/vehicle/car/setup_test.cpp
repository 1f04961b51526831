#include "brenvik/game/vehicle/car/setup.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/game/vehicle/car/model_keys.hpp"
#include "vehicle/car/test_car_params.hpp"

namespace brenvik::game {
namespace {

constexpr float degree = 0.01745329238474369f;

TEST(VehicleShape, TheTestCarsWheelsAreMeasuredFromItsTyres) {
  const VehicleShape s = test::test_car_shape();
  EXPECT_EQ(s.estimated_wheels, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(s.wheels[i].radius, 0.32f, 1e-4f) << i;
    EXPECT_NEAR(s.wheels[i].centre.y, 0.32f, 1e-4f) << i;
    EXPECT_NEAR(std::fabs(s.wheels[i].centre.z), 1.365f, 1e-3f) << i;
    EXPECT_NEAR(std::fabs(s.wheels[i].centre.x), 0.74f, 1e-4f) << i;
  }
  // The front tyres go by their side (wheel 0 on +x) whatever their kind says; the rear ones by
  // kind (the test car puts its rear left tyre on -x).
  EXPECT_GT(s.wheels[0].centre.x, 0);
  EXPECT_LT(s.wheels[1].centre.x, 0);
  EXPECT_LT(s.wheels[2].centre.x, 0);
  EXPECT_GT(s.wheels[3].centre.x, 0);
  EXPECT_GT(s.wheels[0].centre.z, 0);
  EXPECT_LT(s.wheels[2].centre.z, 0);
  EXPECT_NEAR(s.bounds_max.z, -s.bounds_min.z, 1e-3f);
  EXPECT_GE(s.bounds_max.z, 2.1f);
  EXPECT_EQ(s.steering_ring.present, 1u);
  EXPECT_EQ(s.st01.present, 0u);  // the test car's tags are named otherwise
}

TEST(VehicleShape, MissingOrSmallWheelsAreEstimatedFromTheBounds) {
  // Tyres 0.29 m tall and long give a radius of 0.145: too small to be measured.
  testkit::TestCarSpec small;
  small.wheel_radius = 14;
  const auto s = vehicle_from_model(testkit::make_test_car(small).model);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->estimated_wheels, 1);
  for (const auto& w : s->wheels) {
    EXPECT_EQ(w.radius, 0.15f);
    EXPECT_EQ(w.width, 0.2f);
  }
  // The present boxes still fix each wheel's x, bottom and z.
  EXPECT_NEAR(s->wheels[0].centre.y, 0.15f, 1e-4f);
  EXPECT_NEAR(s->wheels[0].centre.z, 1.365f, 1e-3f);

  assets::BntModel empty;
  EXPECT_FALSE(vehicle_from_model(empty));
  empty.instance_sets.emplace_back();
  EXPECT_FALSE(vehicle_from_model(empty));  // nothing measured
}

TEST(VehicleParams, ClampsAndConstantsOfTheTable) {
  assets::CarRow row = test::test_car_row();
  VehicleShape shape = test::test_car_shape();
  for (auto& w : shape.wheels) w.radius = 0.35f;
  row.max_rev = 6000;
  row.speed = 200;
  VehicleParams p = vehicle_drivetrain(row, shape);
  const std::vector<float> ratios = {14.25f, 10.35f, 7.511f, 5.453f, 3.958f};
  ASSERT_EQ(p.gear_ratios.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(p.gear_ratios[i], ratios[i], 0.01f) << i;
  EXPECT_NEAR(p.reverse_ratio, 1.1f * p.gear_ratios[0], 1e-4f);
  EXPECT_EQ(p.model_name, "saloon01");
  EXPECT_EQ(p.front_drive_share, 0.0f);
  EXPECT_NEAR(p.top_speed, 200 / 3.6f, 1e-4f);
  EXPECT_NEAR(p.max_steer_angle, 33 * degree, 1e-6f);
  EXPECT_NEAR(p.idle_rpm, 1000, 1e-3f);
  EXPECT_NEAR(p.launch_rpm, 2700, 1e-2f);
  EXPECT_NEAR(p.power, 120 * 745.7f, 0.1f);
  EXPECT_NEAR(p.handbrake_torque, 0.45f * 1300 * 9.81f * 0.35f, 0.1f);
  EXPECT_GT(p.drag_coefficient, 0);

  // Out-of-range table values behave as their limits.
  row.max_rev = 12000;
  row.speed = 500;
  row.weight = 100;
  row.hp = 10;
  row.traction = 'f';
  p = vehicle_drivetrain(row, shape);
  EXPECT_EQ(p.max_rpm, 9000);
  EXPECT_NEAR(p.top_speed, 400 / 3.6f, 1e-3f);
  EXPECT_EQ(p.mass, 500);
  EXPECT_NEAR(p.power, 30 * 745.7f, 0.01f);
  EXPECT_EQ(p.front_drive_share, 1.0f);
  row.traction = 'a';
  EXPECT_EQ(vehicle_drivetrain(row, shape).front_drive_share, 0.4f);
  row.max_rev = NAN;
  row.weight = NAN;
  p = vehicle_drivetrain(row, shape);
  EXPECT_EQ(p.max_rpm, 2000);
  EXPECT_EQ(p.mass, 500);
}

TEST(VehicleParams, CentreOfGravityHeightFromTheModelsTopAndTheRowsFactor) {
  // The test car's top is 1.72 m: the height is 0.36 x top x cog, the factor within 0.6 to 1.4,
  // the height within 0.35 to 1.6 m.
  struct Case {
    float top, cog, height;
  };
  const Case cases[] = {
      {1.72f, 1.0f, 0.6192f}, {1.72f, 1.4f, 0.86688f}, {1.72f, 0.6f, 0.37152f}, {1.72f, 0.3f, 0.37152f},
      {1.72f, 3.0f, 0.86688f}, {0.5f, 1.0f, 0.35f},    {4.0f, 1.4f, 1.6f},
  };
  for (const Case& c : cases) {
    assets::CarRow row = test::test_car_row();
    row.cog = c.cog;
    VehicleShape shape = test::test_car_shape();
    ASSERT_FLOAT_EQ(shape.bounds_max.y, 1.72f);
    shape.bounds_max.y = c.top;
    EXPECT_NEAR(vehicle_drivetrain(row, shape).cog_height, c.height, 1e-5f) << c.top << " " << c.cog;
  }
}

TEST(VehicleParams, DampingFromTheRowsDamperAsARatioOfCriticalDamping) {
  // 1300 kg, 52 percent on the front axle, suspension 40: corner masses 338 and 312 kg at a
  // natural frequency of 2 pi x 5/3 per second, so critical damping is 7079.06 and 6534.51 N s/m.
  // The ratio is damper / 25 + 0.15 within 0.25 to 0.65; bump takes 0.7 of it, rebound 1.3.
  struct Case {
    float damper;
    float bump_front, rebound_front, bump_rear, rebound_rear;
  };
  const Case cases[] = {
      {0, 1238.83f, 2300.69f, 1143.54f, 2123.72f},  // 0.15 raised to 0.25
      {6, 1932.58f, 3589.08f, 1783.92f, 3313.0f},   // 0.39
      {20, 3220.97f, 5981.8f, 2973.2f, 5521.66f},   // 0.95 lowered to 0.65
  };
  for (const Case& c : cases) {
    assets::CarRow row = test::test_car_row();
    row.damper = c.damper;
    const VehicleParams p = vehicle_drivetrain(row, test::test_car_shape());
    EXPECT_NEAR(p.bump_damping[0], c.bump_front, 0.05f) << c.damper;
    EXPECT_NEAR(p.rebound_damping[0], c.rebound_front, 0.05f) << c.damper;
    EXPECT_NEAR(p.bump_damping[1], c.bump_rear, 0.05f) << c.damper;
    EXPECT_NEAR(p.rebound_damping[1], c.rebound_rear, 0.05f) << c.damper;
  }
}

TEST(VehicleParams, TorqueCurve) {
  EXPECT_EQ(torque_curve(1.01f), 0);
  EXPECT_NEAR(torque_curve(1), 0.69876f, 1e-5f);
  EXPECT_EQ(torque_curve(0.55f), 1);
  EXPECT_NEAR(torque_curve(-3), torque_curve(0), 1e-7f);
  EXPECT_NEAR(torque_curve(0), 0.55f, 1e-6f);
}

TEST(TrafficModelKeys, TheRowsTrafficValues) {
  assets::CarRow row = test::test_car_row();
  const VehicleParams p = test::test_car_params();
  TrafficModel m = car_row_keys(row, p, 9);
  EXPECT_EQ(m.name, "saloon01");
  EXPECT_EQ(m.group, "saloon");
  EXPECT_EQ(m.quota, 4u);
  EXPECT_EQ(m.paint_count, 3u);
  EXPECT_EQ(m.first_paint, 0u);
  EXPECT_EQ(m.paint_codes, assets::parse_paint_code(row));
  EXPECT_EQ(m.paint_stride, 3u);  // 9 variants of 3 colours
  EXPECT_EQ(car_row_keys(row, p, 6).paint_stride, 2u);
  EXPECT_EQ(car_row_keys(row, p, 1).paint_stride, 1u);
  EXPECT_NEAR(m.cruise_speed, (180 * 0.86f * 2.5f + 375) * 1.6f * 0.01f, 1e-4f);
  // 0.88 x 120 = 105.6 hp over a weight class of 722 kg.
  EXPECT_NEAR(m.max_accel, 105.6f * 2500 / (1300 / 1.8f) * 0.01f, 1e-4f);
  EXPECT_NEAR(m.top_speed, 50, 1e-4f);
  EXPECT_EQ(m.max_z, p.shape.bounds_max.z);
  EXPECT_EQ(m.params, p);
  row.speed = 0;
  row.max_active = -3;
  row.color = 0;
  m = car_row_keys(row, p, 1);
  EXPECT_TRUE(std::isinf(m.top_speed));
  EXPECT_NEAR(vehicle_drivetrain(row, p.shape).top_speed, 40 / 3.6f, 1e-4f);  // the car itself still has one
  EXPECT_EQ(m.quota, 0u);
  EXPECT_EQ(m.paint_count, 1u);
  row.hp = 900;
  EXPECT_EQ(car_row_keys(row, p, 1).max_accel, 6.0f);
}

TEST(TrafficModelKeys, TheDoorFrameIsTheModelsBoxAlone) {
  // The row gives no seat or door points: only the bounds, and no mirrored side.
  const VehicleParams p = test::test_car_params();
  ASSERT_NE(p.shape.bounds_min, p.shape.bounds_max);
  DoorData want;
  want.bounds_min = p.shape.bounds_min;
  want.bounds_max = p.shape.bounds_max;
  EXPECT_EQ(car_row_keys(test::test_car_row(), p, 9).door, want);
}

}  // namespace
}  // namespace brenvik::game
