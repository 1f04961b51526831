/*
 * Checks how the physics world starts, caps, looks up, shifts and settles ragdolls. The tests work
 * on three stores that must agree: the active ragdolls by pedestrian, the resting poses by
 * pedestrian, and the engine-side rows and bodies. Starting a ragdoll fills the first and third
 * and clears the second, and ending one frees its slot. The last test steps the world over a floor
 * until every row has settled.
 */
#include "brenvik/sim/physics/physics_world.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/testkit/ragdoll/bone_table.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::sim {
namespace {

RagdollPose pose_at(Vec3 p) { return {{game::Quat{}}, {Vec3{}}, p}; }

TEST(PhysicsWorld, CapsStepAndGravityOfNewWorlds) {
  const PhysicsWorld peds = new_physics_world();
  EXPECT_EQ(peds.max_ragdolls, 12u);
  EXPECT_EQ(new_physics_world(kCombatRagdolls).max_ragdolls, 8u);
  EXPECT_EQ(peds.world.engine.timestep(), 1.0f / 120.0f);
  const Vec3 g = peds.world.engine.gravity();
  EXPECT_EQ(g, (Vec3{0.0f, -9.81f, 0.0f}));
  // Negative zero compares equal to zero, so the comparison above cannot tell them apart and the
  // sign bits are checked separately.
  EXPECT_FALSE(std::signbit(g.x) || std::signbit(g.z));
  EXPECT_TRUE(peds.active_ragdolls.empty() && peds.resting_poses.empty() && peds.bone_poses.empty());
  EXPECT_EQ(peds.world.step_accumulator, 0.0f);
}

TEST(PhysicsWorld, RagdollsBeyondTheCapAreRefused) {
  for (const std::uint64_t cap : {kPedestrianRagdolls, kCombatRagdolls}) {
    PhysicsWorld w = new_physics_world(cap);
    // The ragdolls stand 2 m apart along x.
    for (std::uint32_t i = 0; i < cap; ++i)
      EXPECT_TRUE(start_ragdoll(w, PedId{i}, testkit::generic_male_bones({2.0f * i, 1, 0}),
                                testkit::calm_ragdoll_params(), pose_at({})));
    // The id 100 is not in use yet, so only the cap can refuse it. The same id is accepted below
    // once a slot is free.
    EXPECT_FALSE(start_ragdoll(w, PedId{100}, testkit::generic_male_bones(), testkit::calm_ragdoll_params(), {}));
    EXPECT_EQ(w.active_ragdolls.size(), cap);
    EXPECT_EQ(game::live_ragdoll_count(w.world), cap);
    // Each ragdoll has 12 bodies, so the caps give 144 and 96. A refused start that left bodies
    // behind would raise the count.
    EXPECT_EQ(w.world.engine.body_count(), 12 * cap);
    end_ragdoll(w, PedId{0}, pose_at({1, 2, 3}));
    EXPECT_TRUE(start_ragdoll(w, PedId{100}, testkit::generic_male_bones(), testkit::calm_ragdoll_params(), {}));
  }
}

TEST(PhysicsWorld, LookupPrefersTheActiveRagdoll) {
  PhysicsWorld w = new_physics_world();
  EXPECT_EQ(find_ped_entry(w, PedId{5}), nullptr);
  w.resting_poses.emplace(PedId{5}, pose_at({1, 1, 1}));
  EXPECT_EQ(find_ped_entry(w, PedId{5})->position, (Vec3{1, 1, 1}));
  // Writing to the maps directly puts the pedestrian in both at once, which start_ragdoll would
  // not allow. It has to be cleared again before the start below, which refuses an id that is
  // already active.
  w.active_ragdolls.emplace(PedId{5}, ActiveRagdoll{pose_at({2, 2, 2}), 0});
  EXPECT_EQ(find_ped_entry(w, PedId{5})->position, (Vec3{2, 2, 2}));
  EXPECT_EQ(w.active_ragdolls.size() + w.resting_poses.size(), 2u);
  // Starting a ragdoll drops the resting pose of the same pedestrian.
  w.active_ragdolls.clear();
  ASSERT_TRUE(start_ragdoll(w, PedId{5}, {}, {}, pose_at({3, 3, 3})));
  EXPECT_FALSE(w.resting_poses.contains(PedId{5}));
  EXPECT_FALSE(start_ragdoll(w, PedId{5}, {}, {}, {}));  // already a ragdoll
}

TEST(PhysicsWorld, RebaseMovesEveryStoredPosition) {
  PhysicsWorld empty = new_physics_world();
  rebase_physics_world(empty, {5, 5, 5});
  EXPECT_TRUE(empty.active_ragdolls.empty());

  PhysicsWorld w = new_physics_world();
  ASSERT_TRUE(start_ragdoll(w, PedId{1}, testkit::generic_male_bones({0, 1, 0}), testkit::calm_ragdoll_params(),
                            pose_at({0, 1, 0})));
  w.resting_poses.emplace(PedId{2}, pose_at({4, 0, 4}));
  w.bone_poses.push_back({{1, 1, 1}, {}});
  rebase_physics_world(w, {0, 0, 0});
  EXPECT_EQ(w.resting_poses.at(PedId{2}).position, (Vec3{4, 0, 4}));
  // The argument is the new origin and is subtracted from each position: (4, 0, 4) becomes (3,
  // -0.5, 5). These numbers are exact in binary, so exact comparison works.
  rebase_physics_world(w, {1, 0.5f, -1});
  EXPECT_EQ(w.active_ragdolls.at(PedId{1}).pose.position, (Vec3{-1, 0.5f, 1}));
  EXPECT_EQ(w.resting_poses.at(PedId{2}).position, (Vec3{3, -0.5f, 5}));
  EXPECT_EQ(w.bone_poses[0].translation, (Vec3{0, 0.5f, 2}));
  EXPECT_EQ(w.world.rows[0]->start, (Vec3{-1, 0.5f, 1}));
}

TEST(PhysicsWorld, TwelveRagdollsFallAndSettle) {
  // A floor of 4 m triangles, the size of the world's bucketed collision triangles (the engine's
  // contacts lose precision on the fakes' kilometre-long floor triangles far from their corner).
  std::vector<testkit::sim::FakeTriangle> t;
  for (float x = -20; x < 60; x += 4)
    for (float z = -20; z < 60; z += 4) {
      // Both triangles of a cell are wound so that their normals point up.
      t.push_back({{x, 0, z}, {x + 4, 0, z + 4}, {x + 4, 0, z}});
      t.push_back({{x, 0, z}, {x, 0, z + 4}, {x + 4, 0, z + 4}});
    }
  const testkit::sim::FakeFrameCollision floor(std::move(t));
  PhysicsWorld w = new_physics_world();
  // Four columns and three rows, 12 m apart: number 7 stands at x 36, z 12. The floor reaches at
  // least 20 m beyond the outermost ones.
  for (std::uint32_t i = 0; i < 12; ++i)
    start_ragdoll(w, PedId{i}, testkit::generic_male_bones({12.0f * (i % 4), 1.5f, 12.0f * (i / 4)}),
                  testkit::calm_ragdoll_params(), {});
  // Empty rows count as settled here, so the loop below asserts that each row is still present.
  auto all_settled = [&] {
    for (const auto& row : w.world.rows)
      if (row && !row->settled) return false;
    return true;
  };
  // Each settles by rest or at the latest at 8 s.
  for (int tick = 0; tick < 600 && !all_settled(); ++tick) game::step_ragdoll_world(w.world, 1.0f / 60.0f, floor);
  // The 600 ticks of 1/60 s cover 10 s, which leaves room for the 8 s limit.
  for (const auto& row : w.world.rows) {
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->settled);
    EXPECT_FALSE(row->escaped);
    EXPECT_LT(row->age, 8.0f);  // came to rest, not cut off by the time limit
  }
}

}  // namespace
}  // namespace brenvik::sim
