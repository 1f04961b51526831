#include "brenvik/game/physics/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game::physics {
namespace {

Engine world() {
  Engine e;
  e.set_timestep(1.0f / 120.0f);
  e.set_gravity({0, -9.81f, 0});
  return e;
}

ColliderHandle floor_box(Engine& e) {
  return e.add_collider(std::nullopt, Box{{20, 0.5f, 20}}, Material{1, 0.8f, 0, 0b001, 0b100},
                        Placement{{0, -0.5f, 0}, {}});
}

BodyHandle ball(Engine& e, Vec3 at) {
  BodyDesc d;
  d.placement.translation = at;
  const BodyHandle b = e.add_body(d);
  e.add_collider(b, Capsule{{0, -0.2f, 0}, {0, 0.2f, 0}, 0.2f}, Material{1000, 0.8f, 0, 0b100, 0b011});
  return b;
}

TEST(PhysicsEngine, BodyFallsOntoTheFloorAndComesToRest) {
  Engine e = world();
  floor_box(e);
  const BodyHandle b = ball(e, {0, 3, 0});
  EXPECT_EQ(e.engine_seconds(), 0.0);
  for (int i = 0; i < 60; ++i) e.step();
  EXPECT_GT(e.engine_seconds(), 0.0);
  EXPECT_LT(e.linear_velocity(b).y, -3.0f);  // half a second of free fall
  for (int i = 0; i < 360; ++i) e.step();
  const auto pose = e.body_placement(b);
  ASSERT_TRUE(pose);
  EXPECT_NEAR(pose->translation.y, 0.4f, 0.05f);  // capsule half height on the floor top
  EXPECT_LT(std::abs(e.linear_velocity(b).y), 0.05f);
}

TEST(PhysicsEngine, GroupsThatDoNotAgreeDoNotCollide) {
  Engine e = world();
  e.add_collider(std::nullopt, Box{{20, 0.5f, 20}}, Material{1, 0.8f, 0, 0b001, 0b010}, Placement{{0, -0.5f, 0}, {}});
  const BodyHandle b = ball(e, {0, 1, 0});
  for (int i = 0; i < 240; ++i) e.step();
  EXPECT_LT(e.body_placement(b)->translation.y, -2.0f);  // fell through the floor it does not collide with
}

TEST(PhysicsEngine, CollidersOfTwoOwnersNeverMeetButOwnerZeroMeetsAll) {
  // Three floors at one place: owned by 1, by 2 and by none. A body of owner 1 lands on the first
  // and the third only; the floor of owner 2 never touches it.
  Engine e = world();
  std::vector<ColliderHandle> floors;
  for (std::uint32_t owner : {1u, 2u, 0u})
    floors.push_back(e.add_collider(std::nullopt, Box{{20, 0.5f, 20}}, Material{1, 0.8f, 0, 0b001, 0b100, owner},
                                    Placement{{0, -0.5f, 0}, {}}));
  BodyDesc d;
  d.placement.translation = {0, 1, 0};
  const BodyHandle b = e.add_body(d);
  const ColliderHandle capsule =
      e.add_collider(b, Capsule{{0, -0.2f, 0}, {0, 0.2f, 0}, 0.2f}, Material{1000, 0.8f, 0, 0b100, 0b011, 1});
  for (int i = 0; i < 120; ++i) e.step();
  EXPECT_NEAR(e.body_placement(b)->translation.y, 0.4f, 0.05f);
  const auto touching = e.touching(capsule);
  EXPECT_NE(std::find(touching.begin(), touching.end(), floors[0]), touching.end());
  EXPECT_EQ(std::find(touching.begin(), touching.end(), floors[1]), touching.end());
  EXPECT_NE(std::find(touching.begin(), touching.end(), floors[2]), touching.end());
  EXPECT_TRUE(e.touching(floors[1]).empty());
}

TEST(PhysicsEngine, SolverPassesAreSetAndAtLeastOne) {
  Engine e = world();
  EXPECT_EQ(e.solver_iterations(), 10);
  e.set_solver_iterations(6);
  EXPECT_EQ(e.solver_iterations(), 6);
  e.set_solver_iterations(0);
  EXPECT_EQ(e.solver_iterations(), 1);
}

TEST(PhysicsEngine, PairPredictionIsSetNeverNegativeOrNotANumber) {
  Engine e = world();
  EXPECT_EQ(e.pair_prediction(), 0.0f);
  e.set_pair_prediction(2);
  EXPECT_EQ(e.pair_prediction(), 2.0f);
  for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    e.set_pair_prediction(2);
    e.set_pair_prediction(bad);
    EXPECT_EQ(e.pair_prediction(), 0.0f) << bad;
  }
}

// A longer reach of the pair search files boxes less often but finds the same contacts: bodies
// falling side by side onto a floor land and rest where they do without it.
TEST(PhysicsEngine, AFallWithPairPredictionEndsAsWithout) {
  std::vector<float> rest[2];
  for (const float prediction : {0.0f, 2.0f}) {
    Engine e = world();
    e.set_pair_prediction(prediction);
    floor_box(e);
    std::vector<BodyHandle> bodies;
    for (int i = 0; i < 6; ++i)
      bodies.push_back(ball(e, {0.9f * static_cast<float>(i), 1.0f + static_cast<float>(i), 0}));
    for (int i = 0; i < 480; ++i) e.step();
    for (const BodyHandle b : bodies) {
      EXPECT_LT(std::abs(e.linear_velocity(b).y), 0.05f) << prediction;
      rest[prediction > 0].push_back(e.body_placement(b)->translation.y);
    }
  }
  for (std::size_t i = 0; i < rest[0].size(); ++i) {
    EXPECT_NEAR(rest[0][i], 0.4f, 0.05f) << i;
    EXPECT_NEAR(rest[1][i], rest[0][i], 1e-3f) << i;
  }
}

// The collision pools are a store, not a setting: a heap of bodies that touch one another,
// with their pairs all in the pool, all from the heap past a pool of one, or half and half,
// moves bit for bit alike.
TEST(PhysicsEngine, AHeapMovesAlikeWhateverTheCollisionPools) {
  std::vector<std::vector<float>> runs;
  for (const std::uint32_t pooled : {4096u, 1u, 40u}) {
    Engine e(pooled);
    e.set_timestep(1.0f / 120.0f);
    e.set_gravity({0, -9.81f, 0});
    floor_box(e);
    std::vector<BodyHandle> bodies;
    for (int i = 0; i < 48; ++i) {
      BodyDesc d;
      d.placement.translation = {0.3f * static_cast<float>(i % 4), 0.5f + 0.45f * static_cast<float>(i / 4),
                                 0.25f * static_cast<float>(i % 3)};
      d.angular_velocity = {0.1f * static_cast<float>(i % 5), 0, 0.2f};
      const BodyHandle b = e.add_body(d);
      e.add_collider(b, Capsule{{0, -0.2f, 0}, {0, 0.2f, 0}, 0.2f}, Material{1000, 0.8f, 0, 0b100, 0b111});
      bodies.push_back(b);
    }
    std::vector<float> run;
    for (int step = 0; step < 360; ++step) {
      e.step();
      if (step % 40 != 39) continue;
      for (const BodyHandle b : bodies) {
        const Placement p = *e.body_placement(b);
        const Vec3 v = e.linear_velocity(b);
        run.insert(run.end(), {p.translation.x, p.translation.y, p.translation.z, p.rotation.x, p.rotation.y,
                               p.rotation.z, p.rotation.w, v.x, v.y, v.z});
      }
    }
    runs.push_back(std::move(run));
  }
  // The top body (from 5.45 m) came down onto the heap: the run is not a still one.
  EXPECT_LT(runs[0][runs[0].size() - 9], 4.0f);
  for (std::size_t r = 1; r < runs.size(); ++r) {
    ASSERT_EQ(runs[r].size(), runs[0].size());
    for (std::size_t i = 0; i < runs[0].size(); ++i)
      ASSERT_TRUE(std::memcmp(&runs[r][i], &runs[0][i], sizeof(float)) == 0) << "run " << r << " value " << i;
  }
}

TEST(PhysicsEngine, HandlesGoStaleAfterRemovalAndSlotsAreReused) {
  Engine e = world();
  const BodyHandle a = ball(e, {0, 1, 0});
  const auto colliders = e.colliders_of(a);
  ASSERT_EQ(colliders.size(), 1u);
  e.remove_body(a);
  EXPECT_FALSE(e.contains(a));
  EXPECT_FALSE(e.contains(colliders[0]));
  EXPECT_FALSE(e.body_placement(a));
  EXPECT_EQ(e.linear_velocity(a), (Vec3{}));
  e.apply_impulse_at(a, {1, 0, 0}, {0, 0, 0});  // a stale handle does nothing
  const BodyHandle b = ball(e, {0, 2, 0});
  EXPECT_EQ(b.index, a.index);
  EXPECT_NE(b.generation, a.generation);
  EXPECT_TRUE(e.contains(b));
  EXPECT_FALSE(e.contains(a));
  EXPECT_EQ(e.body_count(), 1u);
}

TEST(PhysicsEngine, HingeJointHoldsItsLimit) {
  Engine e = world();
  BodyDesc fixed;
  fixed.kinematic = true;
  fixed.placement.translation = {0, 5, 0};
  const BodyHandle anchor = e.add_body(fixed);
  e.add_collider(anchor, Box{{0.1f, 0.1f, 0.1f}}, Material{1, 0.5f, 0, 0b100, 0});
  BodyDesc arm;
  arm.placement.translation = {0.5f, 5, 0};
  const BodyHandle b = e.add_body(arm);
  e.add_collider(b, Capsule{{-0.4f, 0, 0}, {0.4f, 0, 0}, 0.05f}, Material{1000, 0.5f, 0, 0b100, 0});
  JointDesc j;
  j.body1 = anchor;
  j.body2 = b;
  j.frame1.translation = {0, 0, 0};
  j.frame2.translation = {-0.5f, 0, 0};
  j.locked = 0b000111 | (1u << 3) | (1u << 4);  // a hinge about z
  j.limits[5] = AxisLimit{-0.5f, 0.5f};
  j.contacts_enabled = false;
  ASSERT_TRUE(e.add_joint(j));
  for (int i = 0; i < 240; ++i) e.step();
  // The arm swings down under gravity but stops at 0.5 rad below the horizontal.
  const Vec3 p = e.body_placement(b)->translation;
  const float angle = std::atan2(5 - p.y, p.x);
  EXPECT_NEAR(angle, 0.5f, 0.08f);
  EXPECT_NEAR(std::hypot(p.x, p.y - 5), 0.5f, 0.02f);  // the pivot holds
}

TEST(PhysicsEngine, JoinedBodiesTouchOnlyWhenTheJointAllowsContacts) {
  for (const bool contacts : {false, true}) {
    SCOPED_TRACE(contacts);
    Engine e = world();
    e.set_gravity({});
    // Two overlapping boxes in groups that collide, held together by a locked joint.
    BodyDesc d;
    d.placement.translation = {0, 5, 0};
    const BodyHandle a = e.add_body(d);
    const ColliderHandle ca = e.add_collider(a, Box{{0.3f, 0.3f, 0.3f}}, Material{});
    d.placement.translation = {0.4f, 5, 0};
    const BodyHandle b = e.add_body(d);
    const ColliderHandle cb = e.add_collider(b, Box{{0.3f, 0.3f, 0.3f}}, Material{});
    JointDesc j;
    j.body1 = a;
    j.body2 = b;
    j.frame1.translation = {0.2f, 0, 0};
    j.frame2.translation = {-0.2f, 0, 0};
    j.locked = 0b111111;
    j.contacts_enabled = contacts;
    ASSERT_TRUE(e.add_joint(j));
    e.step();
    const auto touching = e.touching(ca);
    EXPECT_EQ(std::ranges::count(touching, cb), contacts ? 1 : 0);
  }
}

TEST(PhysicsEngine, KinematicBodiesMoveByTheirVelocity) {
  Engine e = world();
  BodyDesc d;
  d.kinematic = true;
  d.linear_velocity = {2, 0, 0};
  const BodyHandle k = e.add_body(d);
  e.add_collider(k, RoundedBox{{1, 0.5f, 1}, 0.1f}, Material{1, 0.5f, 0.1f, 0b010, 0b100});
  for (int i = 0; i < 120; ++i) e.step();
  EXPECT_NEAR(e.body_placement(k)->translation.x, 2.0f, 1e-3f);
  EXPECT_NEAR(e.body_placement(k)->translation.y, 0.0f, 1e-6f);  // no gravity on kinematic bodies
}

TEST(PhysicsEngine, TouchingPairsOfAFloorCollider) {
  Engine e = world();
  const ColliderHandle floor = floor_box(e);
  const BodyHandle b = ball(e, {0, 0.45f, 0});
  const BodyHandle far = ball(e, {10, 5, 0});
  for (int i = 0; i < 30; ++i) e.step();
  const auto touching = e.touching(floor);
  ASSERT_EQ(touching.size(), 1u);
  EXPECT_EQ(touching[0], e.colliders_of(b)[0]);
  EXPECT_TRUE(e.touching(e.colliders_of(far)[0]).empty());
}

TEST(PhysicsEngine, MeshColliderWithWeldingCarriesABody) {
  Engine e = world();
  // A 10 m square of two triangles given as six separate vertices.
  std::vector<Vec3> v = {{-5, 0, -5}, {5, 0, 5}, {5, 0, -5}, {-5, 0, -5}, {-5, 0, 5}, {5, 0, 5}};
  auto mesh = e.add_mesh_collider(v, {{0, 1, 2}, {3, 4, 5}}, MeshOptions{true, true},
                                  Material{1, 0.8f, 0, 0b001, 0b100});
  ASSERT_TRUE(mesh);
  const BodyHandle b = ball(e, {1, 1, 1});
  for (int i = 0; i < 240; ++i) e.step();
  EXPECT_NEAR(e.body_placement(b)->translation.y, 0.4f, 0.05f);
  EXPECT_FALSE(e.touching(*mesh).empty());
}

TEST(PhysicsEngine, AFineGroundPatchWeldsThroughTheHashOfPositions) {
  const auto patch = testkit::sim::fine_floor(70, 5.0f);
  std::vector<TriangleVertices> floors;
  patch.frame_cached_query({0, 0, 0}, 8.0f, floors);
  ASSERT_EQ(floors.size(), 9800u);
  std::vector<Vec3> v;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  for (const auto& t : floors) {
    const auto k = static_cast<std::uint32_t>(v.size());
    v.insert(v.end(), t.begin(), t.end());
    triangles.push_back({k, k + 1, k + 2});
  }
  Engine e = world();
  ASSERT_TRUE(e.add_mesh_collider(v, triangles, MeshOptions{true, false}, Material{}));
  const MeshWeld weld = e.last_mesh_weld();
  EXPECT_EQ(weld.corners, 29400u);
  EXPECT_EQ(weld.vertices, 71u * 71u);  // each grid corner once
  // Each corner that welds to an earlier one was compared with it at least once; a scan of every
  // earlier vertex would make about 29,400 x 5,041 / 2 comparisons.
  EXPECT_GE(weld.comparisons, weld.corners - weld.vertices);
  EXPECT_LE(weld.comparisons, 2 * weld.corners);
  // A mesh without welding leaves no record.
  ASSERT_TRUE(e.add_mesh_collider(v, triangles, MeshOptions{false, false}, Material{}));
  EXPECT_EQ(e.last_mesh_weld().corners, 0u);
}

TEST(PhysicsEngine, MeshFailuresAreReported) {
  Engine e = world();
  const MeshOptions clean{true, true};
  const Material m;
  EXPECT_FALSE(e.add_mesh_collider({}, {}, clean, m));
  // Every triangle collapses once equal vertices are welded.
  EXPECT_FALSE(e.add_mesh_collider({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}, clean, m));
  EXPECT_FALSE(e.add_mesh_collider({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 3}}, clean, m));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(e.add_mesh_collider({{nan, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, clean, m));
}

TEST(PhysicsEngine, NonFiniteInputsNeverReachTheEngine) {
  Engine e = world();
  floor_box(e);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  BodyDesc d;
  d.placement.translation = {nan, 1, 0};
  d.linear_velocity = {0, nan, 0};
  const BodyHandle b = e.add_body(d);
  e.add_collider(b, Capsule{{0, -0.2f, 0}, {0, 0.2f, 0}, 0.2f}, Material{1000, 0.8f, 0, 0b100, 0b011});
  e.set_linear_velocity(b, {nan, 0, 0}, true);
  e.apply_impulse_at(b, {0, std::numeric_limits<float>::infinity(), 0}, {0, 0, 0});
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(e.step().empty());
  const Vec3 p = e.body_placement(b)->translation;
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_TRUE(std::isfinite(p.y));
}

TEST(PhysicsEngine, BodiesThatGoNonFiniteArePutBackAtRest) {
  Engine e = world();
  BodyDesc d;
  d.placement.translation = {1, 2, 3};
  const BodyHandle b = e.add_body(d);
  e.add_collider(b, Capsule{{0, 0, 0}, {0, 0, 0}, 1e-13f}, Material{1000, 0.5f, 0, 0b100, 0b011});
  e.apply_impulse_at(b, {1e30f, 0, 0}, {1, 2, 3});  // an almost massless body: infinite speed
  const auto reset = e.step();
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0], b);
  EXPECT_EQ(e.body_placement(b)->translation, (Vec3{1, 2, 3}));
  EXPECT_EQ(e.linear_velocity(b), (Vec3{}));
  EXPECT_TRUE(e.step().empty());
}

TEST(PhysicsEngine, WorldsStepSideBySideOnTheirOwnThreads) {
  // Bubbles step their own worlds on the pool's threads at once.
  std::vector<float> rest(4, -1);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < rest.size(); ++t)
    threads.emplace_back([&rest, t] {
      Engine e = world();
      floor_box(e);
      std::vector<Vec3> v = {{-5, 0, -5}, {5, 0, 5}, {5, 0, -5}, {-5, 0, -5}, {-5, 0, 5}, {5, 0, 5}};
      auto mesh = e.add_mesh_collider(v, {{0, 1, 2}, {3, 4, 5}}, MeshOptions{true, true},
                                      Material{1, 0.8f, 0, 0b001, 0b100});
      const BodyHandle b = ball(e, {0, 2, 0});
      for (int i = 0; i < 360; ++i) e.step();
      rest[t] = e.body_placement(b)->translation.y;
    });
  for (auto& t : threads) t.join();
  for (float y : rest) EXPECT_NEAR(y, 0.4f, 0.05f);
}

TEST(PhysicsEngine, SetTranslationMovesWithoutWaking) {
  Engine e = world();
  floor_box(e);
  const BodyHandle b = ball(e, {0, 0.4f, 0});
  for (int i = 0; i < 600 && !e.is_sleeping(b); ++i) e.step();
  ASSERT_TRUE(e.is_sleeping(b));
  e.set_translation(b, {3, 0.4f, 0});
  EXPECT_TRUE(e.is_sleeping(b));
  EXPECT_EQ(e.body_placement(b)->translation.x, 3.0f);
}

}  // namespace
}  // namespace brenvik::game::physics

namespace brenvik::game::physics {
namespace {

TEST(PhysicsEngine, DampingIsARatePerSecond) {
  // Without gravity or contacts, a velocity decays as e^(-rate t): after one second a spin of
  // 10 rad/s at rate 2 is 1.353 rad/s and a speed of 10 m/s at rate 0.05 is 9.512 m/s.
  Engine e;
  e.set_timestep(1.0f / 120.0f);
  e.set_gravity({0, 0, 0});
  BodyDesc d;
  d.linear_velocity = {10, 0, 0};
  d.angular_velocity = {0, 10, 0};
  d.linear_damping = 0.05f;
  d.angular_damping = 2.0f;
  const BodyHandle b = e.add_body(d);
  e.add_collider(b, Capsule{{0, -0.2f, 0}, {0, 0.2f, 0}, 0.2f}, Material{1000, 0.8f, 0, 0b100, 0b011});
  for (int i = 0; i < 120; ++i) e.step();
  EXPECT_NEAR(e.angular_velocity(b).y, 10 * std::exp(-2.0f), 0.01f);
  EXPECT_NEAR(e.linear_velocity(b).x, 10 * std::exp(-0.05f), 0.01f);
}

}  // namespace
}  // namespace brenvik::game::physics
