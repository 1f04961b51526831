// Models following paths on the sample city's collision: four blocks 100 m square around (0, 0)
// whose streets run along x = 0 and z = 0 at height 0, each with a building 60 m wide at its
// centre inside a pavement ring 0.15 m high; (50, -50) is the block the paths below run into.

#include "brenvik/net/server/models/model_motion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "brenvik/testkit/sim/sample_city.hpp"
#include "server/models/model_fixtures.hpp"
#include "server/server_discs.hpp"

namespace brenvik::net::server {
namespace {

constexpr float dt = 1.0f / 30.0f;

class CityQueries final : public MotionQueries {
 public:
  explicit CityQueries(const game::FrameCollision& frame) : frame_(frame) {}
  std::optional<float> ground_height(const Vec3& point) const override { return frame_.frame_ground_height(point, 0); }
  std::optional<float> segment_cast(const Vec3& origin, const Vec3& direction, float length) const override {
    const game::FrameHit hit = frame_.frame_raycast(origin, direction, length);
    if (!hit.hit()) return std::nullopt;
    return hit.distance;
  }

 private:
  const game::FrameCollision& frame_;
};

const testkit::sim::SampleCity& sample_city() {
  static const std::unique_ptr<testkit::sim::SampleCity> city = [] {
    auto opened = testkit::sim::SampleCity::open(test::sample_disc_image());
    EXPECT_TRUE(opened) << opened.error().full();
    return opened ? std::move(*opened) : nullptr;
  }();
  return *city;
}

// A box model 2 m long ahead of its centre, 1 m behind, 1 m to each side, without a chain.
ModelState box_state() {
  ModelState state;
  state.model = "docks:crate";
  state.links.emplace();
  state.front = 2;
  state.back = 1;
  state.half_width = 1;
  return state;
}

struct MotionRun {
  std::vector<float> speeds;
  std::uint8_t result = still_moving;
  EntityPose pose;
};

// Steps until the path ends or `ticks` pass.
MotionRun run(ModelState& state, EntityPose pose, const MotionQueries* queries, std::span<const BodyMark> bodies = {},
        int ticks = 3000) {
  MotionRun out;
  for (int i = 0; i < ticks && out.result == still_moving; ++i) {
    out.result = step_model_motion(state, pose, dt, queries, bodies, 7);
    out.speeds.push_back(state.current_speed);
  }
  out.pose = pose;
  return out;
}

class ModelMotion : public testing::Test {
 protected:
  CityQueries city{sample_city().frame()};
};

TEST_F(ModelMotion, TheCityHasTheStreetAndTheWallTheseTestsUse) {
  EXPECT_NEAR(city.ground_height({0, 2, -50}).value_or(-1), 0, 0.01);
  EXPECT_NEAR(city.ground_height({10, 2, -50}).value_or(-1), 0.15, 0.01);  // the raised pavement
  EXPECT_NEAR(city.segment_cast({0, 0.2f, -50}, {1, 0, 0}, 40).value_or(-1), 20, 0.01);
}

TEST_F(ModelMotion, WithoutAStyleAModelMovesAtItsSpeedFromTheFirstTick) {
  ModelState state = box_state();
  const std::vector<Vec3> points = {{0, 0, -40}};
  set_model_path(state, {0, 0, -50}, points, 3, PathEnd::Free, false, std::nullopt);
  EntityPose pose{{0, 0, -50}, 0};
  EXPECT_EQ(step_model_motion(state, pose, dt, &city, {}, 7), still_moving);
  EXPECT_NEAR(pose.position.z, -50 + 3 * dt, 1e-4);
  const MotionRun rest = run(state, pose, &city);
  EXPECT_EQ(rest.result, 0);  // not cut short
  for (const float v : std::span(rest.speeds).first(rest.speeds.size() - 1)) EXPECT_FLOAT_EQ(v, 3);
  EXPECT_NEAR(rest.pose.position.z, -40, 1e-3);
  EXPECT_FALSE(state.path);
  EXPECT_EQ(state.current_speed, 0);
}

TEST_F(ModelMotion, StopEndsExactlyOnTheLastPointWithoutOvershooting) {
  ModelState state = box_state();
  const std::vector<Vec3> points = {{0, 0, -30}};
  set_model_path(state, {0, 0, -50}, points, 8, PathEnd::Free, false, DriveStyle{2, true, false});
  EntityPose pose{{0, 0, -50}, 0};
  float last_z = -50;
  std::uint8_t result = still_moving;
  for (int i = 0; i < 3000 && result == still_moving; ++i) {
    result = step_model_motion(state, pose, dt, &city, {}, 7);
    EXPECT_LE(pose.position.z, -30 + 1e-4);
    EXPECT_GE(pose.position.z, last_z);
    last_z = pose.position.z;
  }
  EXPECT_EQ(result, 0);
  EXPECT_FLOAT_EQ(pose.position.z, -30);
}

TEST_F(ModelMotion, GiveWaySlowsBehindABodyHaltsShortOfItAndGoesOnWhenItLeaves) {
  ModelState state = box_state();
  const std::vector<Vec3> points = {{0, 0, 50}};
  set_model_path(state, {0, 0, -50}, points, 6, PathEnd::Free, false, DriveStyle{2, false, true});
  EntityPose pose{{0, 0, -50}, 0};
  // A player on foot standing on the path 30 m ahead.
  const std::vector<BodyMark> player = {{0, 0, {0, 0, -20}, -0.25f}};
  float top = 0;
  for (int i = 0; i < 900; ++i) {
    step_model_motion(state, pose, dt, &city, player, 7);
    top = std::max(top, state.current_speed);
  }
  EXPECT_NEAR(top, 6, 0.1);  // reached its speed before the player came in sight
  EXPECT_EQ(state.current_speed, 0);
  // Halted with the player's edge (0.75 m from the front point at distance i) 2.5 m ahead at most:
  // front = z + 2, blocked from the first i with |front + i - (-20)| < 0.75.
  const float gap = -20 - (pose.position.z + 2);
  EXPECT_GT(gap, 0);
  EXPECT_LE(gap, 2.5f + 0.75f + 0.2f);
  const float halted_at = pose.position.z;
  for (int i = 0; i < 30; ++i) step_model_motion(state, pose, dt, &city, player, 7);
  EXPECT_FLOAT_EQ(pose.position.z, halted_at);
  // The player leaves: the model goes on.
  for (int i = 0; i < 30; ++i) step_model_motion(state, pose, dt, &city, {}, 7);
  EXPECT_GT(pose.position.z, halted_at + 0.5f);
  // Its own body (kind 1 with its id) never blocks it.
  const std::vector<BodyMark> own = {{1, 7, {0, 0, pose.position.z + 4}, 1}};
  const float before = state.current_speed;
  step_model_motion(state, pose, dt, &city, own, 7);
  EXPECT_GE(state.current_speed, before);
}

TEST_F(ModelMotion, GiveWayLooksAtMost1024MetresAheadWhateverTheAcceleration) {
  for (const float accel : {0.0f, 1e-3f}) {  // 1e-3: 100 / 2e-3 + 12 = 50,012 m wanted
    const auto speed_after = [&](float body_ahead) {
      ModelState state = box_state();
      state.current_speed = 10;  // carried in from a path before
      const std::vector<Vec3> points = {{0, 0, 3000}};
      set_model_path(state, {0, 0, 0}, points, 10, PathEnd::Free, false, DriveStyle{accel, false, true});
      EntityPose pose{{0, 0, 0}, 0};
      const std::vector<BodyMark> body = {{0, 0, {0, 0, 2 + body_ahead}, 0}};
      step_model_motion(state, pose, dt, nullptr, body, 7);
      return state.current_speed;
    };
    EXPECT_FLOAT_EQ(speed_after(1100), 10) << accel;  // beyond the look-ahead
    if (accel > 0) EXPECT_LT(speed_after(1000), 10);  // within it: braking, however gently
    else EXPECT_FLOAT_EQ(speed_after(1000), 10);      // no acceleration: no braking either
  }
}

TEST_F(ModelMotion, CollideStopsHalfAMetreShortOfTheWallAndReportsBlocked) {
  ModelState state = box_state();
  // Three segments, the third across the building's west wall at x = 20.
  const std::vector<Vec3> points = {{5, 0, -50}, {10, 0, -50}, {40, 0, -50}};
  set_model_path(state, {0, 0, -50}, points, 10, PathEnd::Free, true, std::nullopt);
  const MotionRun done = run(state, {{0, 0, -50}, 0}, &city);
  EXPECT_EQ(done.result, 1);
  EXPECT_NEAR(done.pose.position.x, 19.5f, 0.05f);
  // Without collide the same path goes through.
  ModelState free = box_state();
  set_model_path(free, {0, 0, -50}, points, 10, PathEnd::Free, false, std::nullopt);
  const MotionRun through = run(free, {{0, 0, -50}, 0}, &city);
  EXPECT_EQ(through.result, 0);
  EXPECT_NEAR(through.pose.position.x, 40, 0.01f);
}

TEST_F(ModelMotion, AllAndEndPutThePathOnTheGround) {
  // All: every point from 2 m above the higher of it and the start, and the model itself.
  ModelState all = box_state();
  const std::vector<Vec3> onto_pavement = {{0, 5, -30}, {10, 3, -50}};
  set_model_path(all, {0, 5, -50}, onto_pavement, 4, PathEnd::All, false, std::nullopt);
  EntityPose pose{{0, 5, -50}, 0};
  step_model_motion(all, pose, dt, &city, {}, 7);
  ASSERT_TRUE(all.path);
  EXPECT_FLOAT_EQ((*all.path)[0].y, 5);  // the start stays
  EXPECT_NEAR((*all.path)[1].y, 0, 0.01);
  EXPECT_NEAR((*all.path)[2].y, 0.15, 0.01);
  EXPECT_NEAR(pose.position.y, 0, 0.05);  // the model on the street, not at the start's 5 m
  // End: only the last point.
  ModelState end = box_state();
  const std::vector<Vec3> two = {{0, 5, -30}, {0, 5, -20}};
  set_model_path(end, {0, 5, -50}, two, 4, PathEnd::End, false, std::nullopt);
  EntityPose end_pose{{0, 5, -50}, 0};
  step_model_motion(end, end_pose, dt, &city, {}, 7);
  EXPECT_FLOAT_EQ((*end.path)[1].y, 5);
  EXPECT_NEAR((*end.path)[2].y, 0, 0.01);
  // Free: as given; without queries nothing is snapped.
  ModelState none = box_state();
  set_model_path(none, {0, 5, -50}, two, 4, PathEnd::All, false, std::nullopt);
  EntityPose none_pose{{0, 5, -50}, 0};
  step_model_motion(none, none_pose, dt, nullptr, {}, 7);
  EXPECT_FLOAT_EQ((*none.path)[2].y, 5);
}

TEST_F(ModelMotion, APathOfOnePointEndsOnTheFirstStep) {
  ModelState state = box_state();
  set_model_path(state, {0, 0, -50}, {}, 5, PathEnd::Free, false, std::nullopt);
  EntityPose pose{{0, 0, -50}, 0};
  EXPECT_EQ(step_model_motion(state, pose, dt, &city, {}, 7), 0);
  EXPECT_FALSE(state.path);
  EXPECT_EQ(step_model_motion(state, pose, dt, &city, {}, 7), still_moving);  // no path
}

TEST_F(ModelMotion, HaltKeepsTheSpeedAndPlaceStartsFromRest) {
  ModelState state = box_state();
  const std::vector<Vec3> points = {{0, 0, 40}};
  const DriveStyle style{3, false, false};
  set_model_path(state, {0, 0, -50}, points, 6, PathEnd::Free, false, style);
  EntityPose pose{{0, 0, -50}, 0};
  for (int i = 0; i < 90; ++i) step_model_motion(state, pose, dt, &city, {}, 7);
  ASSERT_NEAR(state.current_speed, 6, 1e-3);
  clear_model_path(state);
  EXPECT_FALSE(state.path);
  EXPECT_NEAR(state.current_speed, 6, 1e-3);
  set_model_path(state, pose.position, points, 6, PathEnd::Free, false, style);
  step_model_motion(state, pose, dt, &city, {}, 7);
  EXPECT_NEAR(state.current_speed, 6, 1e-3);  // carried on
  reset_model_motion(state);
  EXPECT_EQ(state.current_speed, 0);
  EXPECT_TRUE(state.trail.empty());
  set_model_path(state, pose.position, points, 6, PathEnd::Free, false, style);
  step_model_motion(state, pose, dt, &city, {}, 7);
  EXPECT_NEAR(state.current_speed, 3 * dt, 1e-5);  // from rest
}

TEST_F(ModelMotion, ChainedModelsTurnAndLeaveATrail) {
  ModelState state = test::chained_state(2, 4);
  const std::vector<Vec3> points = {{0, 0, -20}, {30, 0, -5}};
  set_model_path(state, {0, 0, -50}, points, 5, PathEnd::Free, false, std::nullopt);
  const MotionRun done = run(state, {{0, 0, -50}, 0}, &city);
  EXPECT_EQ(done.result, 0);
  EXPECT_GT(done.pose.yaw, 0.3f);  // turned toward +x
  ASSERT_GE(state.trail.size(), 2u);
  EXPECT_NEAR(state.trail.front().x, 30, 0.01);
}

TEST_F(ModelMotion, PathPointsAreWhatRemainsOfThePath) {
  ModelState state = box_state();
  const EntityPose start{{0, 0, -50}, 0};
  EXPECT_TRUE(model_path_points(state, start).empty());
  set_model_path(state, {0, 0, -50}, {}, 5, PathEnd::Free, false, std::nullopt);
  EXPECT_TRUE(model_path_points(state, start).empty());  // no segment
  const std::vector<Vec3> points = {{0, 0, -40}, {0, 0, -30}};
  set_model_path(state, {0, 0, -50}, points, 5, PathEnd::Free, false, std::nullopt);
  EXPECT_EQ(model_path_points(state, start).size(), 3u);  // not started: as asked
  EntityPose pose = start;
  for (int i = 0; i < 75; ++i) step_model_motion(state, pose, dt, &city, {}, 7);  // 12.5 m along
  const std::vector<Vec3> left = model_path_points(state, pose);
  ASSERT_GE(left.size(), 2u);
  EXPECT_LE(left.front().z, pose.position.z);  // the start of the segment it is on
  EXPECT_GT(left[1].z, pose.position.z);
  EXPECT_FLOAT_EQ(left.back().z, -30);
}

}  // namespace
}  // namespace brenvik::net::server
