/*
 * Runs the ragdoll world on real physics over fake floors and checks what it promises its callers.
 * build_ragdoll fills a row and its bodies, ragdoll_housekeeping takes the cars of the tick, and
 * step_ragdoll_world then advances in fixed steps, giving each ragdoll its own patch of ground and
 * marking it settled or escaped. Rows are named by index, and a freed index is used again. Many
 * tests set a body directly between steps to reach a limit at once, and compare the row's flags,
 * age and patch with the state of the engine.
 */
#include "brenvik/game/ragdoll/ragdoll_world.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/testkit/ragdoll/bone_table.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

float distance(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

RagdollBoneSpec single_bone(Vec3 at, float radius = 0.1f) {
  RagdollBoneSpec s;
  s.position = at;
  s.capsules = {{{0, -0.2f, 0}, {0, 0.2f, 0}, radius}};
  return s;
}

TEST(Ragdoll, NewWorldStepsAt120HzUnderGravity) {
  RagdollWorld w = new_ragdoll_world();
  EXPECT_EQ(w.engine.timestep(), 1.0f / 120.0f);
  EXPECT_EQ(w.engine.gravity(), (Vec3{0.0f, -9.81f, 0.0f}));
  // Negative zero compares equal to zero, so the comparison above cannot catch it; the sign bit
  // can.
  EXPECT_FALSE(std::signbit(w.gravity.x));
  EXPECT_FALSE(std::signbit(w.gravity.z));
}

TEST(Ragdoll, BuildsOneBodyPerBoneAndOneJointAndMotorPerChild) {
  RagdollWorld w = new_ragdoll_world();
  // A ragdoll without bones is allowed: it takes a row and starts at the origin but adds no
  // bodies, so the body count below is that of the man alone.
  const std::uint32_t empty = build_ragdoll(w, {}, {});
  ASSERT_TRUE(w.rows[empty]);
  EXPECT_TRUE(w.rows[empty]->bones.empty());
  EXPECT_EQ(w.rows[empty]->start, (Vec3{}));
  const std::uint32_t man = build_ragdoll(w, testkit::generic_male_bones({1, 2, 3}), testkit::calm_ragdoll_params());
  const RagdollRow& row = *w.rows[man];
  EXPECT_EQ(row.bones.size(), 12u);
  // The root has no parent and so no motor. Motor i therefore belongs to bone i + 1, which the
  // index arithmetic further down depends on.
  EXPECT_EQ(row.motors.size(), 11u);
  EXPECT_EQ(row.marked_bones.size(), 1u);
  EXPECT_EQ(row.marked_bones[0], row.bones[3]);
  EXPECT_EQ(row.start, (Vec3{1, 2, 3}));
  EXPECT_EQ(row.tone, 1.0f);
  EXPECT_EQ(w.engine.body_count(), 12u);
  std::vector<RagdollBonePose> poses;
  ragdoll_pose(w, man, poses);
  ASSERT_EQ(poses.size(), 12u);
  EXPECT_NEAR(poses[6].translation.x, 1.46f, 1e-5f);
  // Hinges drive one axis, the others three; the bent knees aim at their target when asked to.
  EXPECT_EQ(row.motors[5].axes.size(), 1u);
  EXPECT_EQ(row.motors[0].axes.size(), 3u);
  RagdollParams hit = {1, 1.2f, 300, 25, 0.15f, 0.3f, 0.04f, 6, 1.0f};
  auto bones = testkit::generic_male_bones();
  bones[10].joint.hi = 1.0f;  // the target lies beyond the limit: it is held at the limit
  // Building another ragdoll may move the rows, so the earlier reference to the man's row is not
  // read after this line.
  const RagdollRow& bent = *w.rows[build_ragdoll(w, bones, hit)];
  // The limit was lowered on bone 10, whose motor is number 9. Its target of 1.2 is cut to 1.0,
  // while the other knee keeps 1.2.
  EXPECT_EQ(bent.motors[9].target, 1.0f);
  EXPECT_EQ(bent.motors[10].target, 1.2f);
  EXPECT_EQ(bent.motors[5].target, 0.0f);  // elbows are not bent
}

TEST(Ragdoll, FreedSlotsAreReusedLowestFirst) {
  RagdollWorld w = new_ragdoll_world();
  for (int i = 0; i < 3; ++i) build_ragdoll(w, {single_bone({0, 1, 0})}, {});
  const auto stale = w.rows[0]->bones[0];
  // Freed in the order 1, 0 and filled again in the order 0, 1, so the choice goes by index and
  // not by which was freed last. Slot 2 is still taken, which makes the third new row number 3.
  remove_ragdoll(w, 1);
  remove_ragdoll(w, 0);
  remove_ragdoll(w, 7);  // out of range: nothing
  EXPECT_FALSE(w.engine.contains(stale));
  EXPECT_EQ(build_ragdoll(w, {}, {}), 0u);
  EXPECT_EQ(build_ragdoll(w, {}, {}), 1u);
  EXPECT_EQ(build_ragdoll(w, {}, {}), 3u);
  EXPECT_EQ(w.engine.body_count(), 1u);
  // Starts with an entry in it, so the test sees that asking for a missing row empties the list
  // and does not leave old poses behind.
  std::vector<RagdollBonePose> poses{{}};
  ragdoll_pose(w, 9, poses);
  EXPECT_TRUE(poses.empty());
  EXPECT_EQ(ragdoll_bone_velocity(w, 2, 5), (Vec3{}));
}

TEST(Ragdoll, PushIsCutToTheVelocityLimit) {
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, {single_bone({0, 1, 0})}, {});
  // The mass comes from the capsule's size, so it is read back from the engine in order to turn a
  // wanted speed into an impulse.
  const float mass = 1 / w.engine.inverse_mass(w.rows[r]->bones[0]);
  push_ragdoll_bone(w, r, 0, {600, 0, 800}, {0, 1, 0}, 2.5f);
  const Vec3 v = ragdoll_bone_velocity(w, r, 0);
  EXPECT_NEAR(std::hypot(v.x, v.z), 2.5f, 1e-4f);  // 1000 N s cut to 2.5 m/s times the mass
  // The cut must shorten the impulse without turning it: 600 to 800 is a ratio of 0.75 before and
  // after.
  EXPECT_NEAR(v.x / v.z, 0.75f, 1e-4f);
  push_ragdoll_bone(w, r, 0, {0, 0.5f * mass, 0}, {0, 1, 0}, 2.5f);  // below the limit: whole
  EXPECT_NEAR(ragdoll_bone_velocity(w, r, 0).y, 0.5f, 1e-4f);
  push_ragdoll_bone(w, r, 4, {1000, 0, 0}, {0, 1, 0}, 2.5f);  // no such bone
}

TEST(Ragdoll, APushWithoutAFiniteLimitOrWithNonFiniteValuesIsRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, {single_bone({0, 1, 0})}, {});
  // All four limits are tried on the same bone without a step between, so a push that slipped
  // through would still show in the later checks.
  for (const float limit : {nan, inf, -inf, -2.5f}) {
    push_ragdoll_bone(w, r, 0, {600, 0, 800}, {0, 1, 0}, limit);
    EXPECT_EQ(ragdoll_bone_velocity(w, r, 0), Vec3{}) << limit;
  }
  push_ragdoll_bone(w, r, 0, {nan, 0, 0}, {0, 1, 0}, 2.5f);
  push_ragdoll_bone(w, r, 0, {10, 0, 0}, {0, inf, 0}, 2.5f);
  EXPECT_EQ(ragdoll_bone_velocity(w, r, 0), Vec3{});
  push_ragdoll_bone(w, r, 0, {600, 0, 800}, {0, 1, 0}, 0.0f);  // a zero limit: no push either
  EXPECT_EQ(ragdoll_bone_velocity(w, r, 0), Vec3{});
}

TEST(Ragdoll, ARefusedPushLeavesASleepingBoneAsleep) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const auto floor = testkit::sim::flat_floor(0);
  struct Case {
    Vec3 impulse, point;
    float limit;
    bool wakes;
  };
  // The rows go wrong one at a time: in the impulse, in the point, in the limit. The last row is
  // the same push with finite values and must wake the bone, which shows that the others could
  // have failed.
  for (const Case& c : {Case{{inf, 0, 0}, {0, 0.3f, 0}, 2.5f, false}, Case{{0, -inf, 0}, {0, 0.3f, 0}, 2.5f, false},
                        Case{{nan, 0, 0}, {0, 0.3f, 0}, 2.5f, false}, Case{{10, 0, 0}, {inf, 0.3f, 0}, 2.5f, false},
                        Case{{10, 0, 0}, {0, 0.3f, 0}, nan, false}, Case{{10, 0, 0}, {0, 0.3f, 0}, 2.5f, true}}) {
    SCOPED_TRACE(testing::Message() << c.impulse.x << " " << c.impulse.y << " at " << c.point.x << " limit " << c.limit);
    RagdollWorld w = new_ragdoll_world();
    const std::uint32_t r = build_ragdoll(w, {single_bone({0, 0.31f, 0})}, {});
    const auto bone = w.rows[r]->bones[0];
    // The bone has to be asleep before the push means anything. It gets up to 600 ticks, or ten
    // seconds, and the check below stops the case if that was too short.
    for (int i = 0; i < 600 && !w.engine.is_sleeping(bone); ++i) step_ragdoll_world(w, 1.0f / 60.0f, floor);
    ASSERT_TRUE(w.engine.is_sleeping(bone));
    push_ragdoll_bone(w, r, 0, c.impulse, c.point, c.limit);
    EXPECT_EQ(w.engine.is_sleeping(bone), !c.wakes);
  }
}

TEST(Ragdoll, HitBoneByRegionAndPoint) {
  std::vector<RagdollBonePose> poses(12);
  poses[5].translation = {-0.2f, 1.4f, 0};
  poses[7].translation = {-0.5f, 1.4f, 0};
  EXPECT_EQ(ragdoll_hit_bone(0, {}, poses), 3u);
  EXPECT_EQ(ragdoll_hit_bone(1, {}, poses), 2u);
  EXPECT_EQ(ragdoll_hit_bone(2, {}, poses), 1u);
  // For region 4 the nearer of two bones is taken. This point is 0.12 m from bone 7 and 0.42 m
  // from bone 5; the next one is 0.1 m from bone 5 and 0.2 m from bone 7.
  EXPECT_EQ(ragdoll_hit_bone(4, {-0.62f, 1.4f, 0}, poses), 7u);
  EXPECT_EQ(ragdoll_hit_bone(4, {-0.3f, 1.4f, 0}, poses), 5u);
  // Bone 7 is still in the list, but with fewer than twelve poses the point is no longer looked at
  // and the region's first bone is returned.
  poses.resize(11);
  EXPECT_EQ(ragdoll_hit_bone(4, {-0.62f, 1.4f, 0}, poses), 5u);
  EXPECT_EQ(ragdoll_hit_bone(6, {}, poses), 9u);
}

TEST(Ragdoll, HingeLimitsAreRelativeToTheRestAngle) {
  // The rest directions are a quarter turn apart, and both limits equal that angle. Relative to
  // the rest angle they are 0 and 0, and each is then pushed out to 0.02.
  const RagdollJoint j = hinge_joint_limits({0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 1.5707964f, 1.5707964f, 1);
  EXPECT_EQ(j.kind, JointKind::Hinge);
  EXPECT_NEAR(j.rest_twist, 1.5707964f, 1e-6f);
  EXPECT_EQ(j.lo, -0.02f);
  EXPECT_EQ(j.hi, 0.02f);
  const RagdollJoint k = hinge_joint_limits({0, 0, 1}, {1, 0, 0}, {1, 0, 0}, 0, 2.4f, 0);
  // At a rest angle of 0 the lower limit of 0 becomes -0.02, while 2.4 is wide enough and stays as
  // it is. The slack is a minimum, not something added to every limit.
  EXPECT_EQ(k.lo, -0.02f);
  EXPECT_EQ(k.hi, 2.4f);
}

TEST(Ragdoll, FallsOntoTheFloorAndComesToRestInBoundedTime) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, testkit::generic_male_bones({0, 2.0f, 0}), testkit::calm_ragdoll_params());
  int ticks = 0;
  // Housekeeping comes before the step in each tick, so the step works with the obstacles of the
  // same tick. The bound of 600 ticks is ten seconds, longer than the time limit of eight.
  while (!w.rows[r]->settled && ticks < 600) {
    ragdoll_housekeeping(w, {});
    step_ragdoll_world(w, 1.0f / 60.0f, floor);
    ++ticks;
  }
  const RagdollRow& row = *w.rows[r];
  EXPECT_TRUE(row.settled);
  EXPECT_FALSE(row.escaped);
  EXPECT_LT(row.age, 8.0f);  // came to rest, not cut off by the time limit
  EXPECT_TRUE(row.patch.has_value());
  std::vector<RagdollBonePose> poses;
  ragdoll_pose(w, r, poses);
  for (const auto& p : poses) {
    EXPECT_GT(p.translation.y, -0.05f);  // nothing sank through the floor
    EXPECT_LT(p.translation.y, 1.2f);    // and it went down
  }
  EXPECT_LT(std::abs(ragdoll_bone_velocity(w, r, 0).y), 0.25f);
}

// Three columns 0.3 m apart in layers 0.4 m high, so neighbours overlap from the start. Number 11
// stands at x = 0.6 and y = 2.4.
std::vector<RagdollBoneSpec> heaped_bones(int i) {
  return testkit::generic_male_bones({0.3f * static_cast<float>(i % 3), 1.2f + 0.4f * static_cast<float>(i / 3), 0});
}

// Steps until every row has settled or ten seconds have passed; true when all settled.
bool run_until_settled(RagdollWorld& w, const std::vector<std::uint32_t>& rows, const FrameCollision& floor,
                       const std::function<void()>& each_tick = [] {}) {
  // Every index in rows must name a live ragdoll, as the row is read without a check. The callback
  // runs after the step and so sees the contacts that the step just made.
  for (int ticks = 0; ticks < 600; ++ticks) {
    ragdoll_housekeeping(w, {});
    step_ragdoll_world(w, 1.0f / 60.0f, floor);
    each_tick();
    if (std::all_of(rows.begin(), rows.end(), [&](std::uint32_t r) { return w.rows[r]->settled; })) return true;
  }
  return false;
}

TEST(Ragdoll, TwelveInAHeapLandOnTheirOwnPatchesAndComeToRestAsEachDoesAlone) {
  // Ragdolls dropped on one another pass through each other to the floor; each meets only its own
  // ground patch, so each falls, lands and comes to rest as it does alone.
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  EXPECT_EQ(w.engine.solver_iterations(), kRagdollSolverIterations);
  std::vector<std::uint32_t> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(build_ragdoll(w, heaped_bones(i), testkit::calm_ragdoll_params()));
  bool others_touched = false;
  EXPECT_TRUE(run_until_settled(w, rows, floor, [&] {
    for (std::uint32_t r : rows) {
      // A ragdoll may not have its patch yet, and then there is no collider to ask about.
      if (!w.rows[r]->patch) continue;
      for (physics::ColliderHandle c : w.engine.touching(w.rows[r]->patch->collider))
        for (std::uint32_t other : rows)
          for (physics::BodyHandle b : w.rows[other]->bones) {
            const auto theirs = w.engine.colliders_of(b);
            // Stays true once set, so a touch in any single tick is remembered until the check
            // after the run.
            others_touched = others_touched || (other != r && std::find(theirs.begin(), theirs.end(), c) != theirs.end());
          }
    }
  }));
  EXPECT_FALSE(others_touched);
  std::vector<RagdollBonePose> poses;
  for (int i = 0; i < 12; ++i) {
    const RagdollRow& row = *w.rows[rows[static_cast<std::size_t>(i)]];
    EXPECT_FALSE(row.escaped);
    ragdoll_pose(w, rows[static_cast<std::size_t>(i)], poses);
    for (const auto& p : poses) {
      EXPECT_GT(p.translation.y, -0.05f);  // on the floor, not through it
      EXPECT_LT(p.translation.y, 1.2f);
    }
    // The same bones with the same start, but in a world of their own. If the heap had any effect,
    // the times to come to rest would drift apart by more than the tenth of a second allowed.
    RagdollWorld alone = new_ragdoll_world();
    const std::uint32_t r = build_ragdoll(alone, heaped_bones(i), testkit::calm_ragdoll_params());
    EXPECT_TRUE(run_until_settled(alone, {r}, floor));
    EXPECT_NEAR(row.age, alone.rows[r]->age, 0.1f) << "ragdoll " << i;
  }
}

TEST(Ragdoll, MarkedContactOnceAMarkedBoneTouchesThePatch) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  RagdollBoneSpec marked = single_bone({0, 1, 0});
  marked.mark = 1;
  RagdollBoneSpec plain = single_bone({3, 1, 0});
  const std::uint32_t a = build_ragdoll(w, {marked}, {});
  const std::uint32_t b = build_ragdoll(w, {plain}, {});
  // The capsule's lower end is still about 0.7 m above the floor after one step.
  step_ragdoll_world(w, kRagdollStep, floor);
  EXPECT_FALSE(w.rows[a]->marked_contact);  // still in the air
  // A fall of 0.7 m takes about 0.38 s, so one second is enough for both bones to land.
  for (int i = 0; i < 60; ++i) step_ragdoll_world(w, 1.0f / 60.0f, floor);
  EXPECT_TRUE(w.rows[a]->marked_contact);
  EXPECT_FALSE(w.rows[b]->marked_contact);  // no marked bone
  // Lifts the bone far off the patch, so the flag can only still be true because it was kept.
  w.engine.set_translation(w.rows[a]->bones[0], {0, 5, 0});
  step_ragdoll_world(w, kRagdollStep, floor);
  EXPECT_TRUE(w.rows[a]->marked_contact);  // set for good
}

TEST(Ragdoll, FixedStepsCarryTheRemainderAndStopAtSix) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  EXPECT_EQ(6 * kRagdollStep, 0.0500000045f);
  step_ragdoll_world(w, 0.5f, floor);  // no ragdoll: nothing runs, nothing is kept
  EXPECT_EQ(w.step_accumulator, 0.0f);
  const std::uint32_t r = build_ragdoll(w, {single_bone({0, 5, 0})}, {});
  // Holds 2.4 fixed steps. Two of them run and the rest, 0.02 - 2/120 = 1/300 s, waits for the
  // next call.
  step_ragdoll_world(w, 0.02f, floor);
  EXPECT_FLOAT_EQ(w.rows[r]->age, 2 * kRagdollStep);
  EXPECT_NEAR(w.step_accumulator, 1.0f / 300.0f, 1e-6f);
  // A whole second would need 120 steps but six are run, so the age goes from two steps to eight.
  // A long frame slows the ragdolls down and does not pile up work.
  step_ragdoll_world(w, 1.0f, floor);
  EXPECT_FLOAT_EQ(w.rows[r]->age, 8 * kRagdollStep);
  step_ragdoll_world(w, std::nanf(""), floor);  // adds no time
  remove_ragdoll(w, r);
  // Shorter than one fixed step, so it would be carried over if a ragdoll were left. With none,
  // the time kept so far is dropped as well.
  step_ragdoll_world(w, 0.004f, floor);
  EXPECT_EQ(w.step_accumulator, 0.0f);
}

TEST(Ragdoll, PatchFollowsTheRootAfterTwoMetres) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, {single_bone({0, 0.31f, 0})}, {});
  step_ragdoll_world(w, kRagdollStep, floor);
  ASSERT_TRUE(w.rows[r]->patch);
  // Copied by value, because the patch may be replaced by the steps below.
  const Vec3 centre = w.rows[r]->patch->centre;
  const auto bone = w.rows[r]->bones[0];
  // At 1.9 m the old patch stays, and its centre must be exactly the same. The move to 2.1 m is
  // measured from that same centre and brings a new patch under the bone.
  w.engine.set_translation(bone, {centre.x + 1.9f, centre.y, centre.z});
  step_ragdoll_world(w, kRagdollStep, floor);
  EXPECT_EQ(w.rows[r]->patch->centre, centre);
  w.engine.set_translation(bone, {centre.x + 2.1f, centre.y, centre.z});
  step_ragdoll_world(w, kRagdollStep, floor);
  EXPECT_NEAR(w.rows[r]->patch->centre.x, centre.x + 2.1f, 1e-4f);
}

TEST(Ragdoll, PatchWithoutFloorTrianglesIsASquareUnderTheRoot) {
  // The wall fake's floor is below; a frame without floors answers the ground height only.
  struct NoFloors : testkit::sim::FakeFrameCollision {
    using FakeFrameCollision::FakeFrameCollision;
    // Leaves the list of triangles empty. The other queries still answer from the floor at -0.5,
    // which is where the height of the square comes from.
    void frame_cached_query(const Vec3&, float, std::vector<TriangleVertices>&) const override {}
  };
  const NoFloors collision(testkit::sim::flat_floor(-0.5f).triangles());
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, {single_bone({0, 0.5f, 0})}, {});
  for (int i = 0; i < 120; ++i) step_ragdoll_world(w, 1.0f / 60.0f, collision);
  std::vector<RagdollBonePose> poses;
  ragdoll_pose(w, r, poses);
  // The 0.3 is the half length plus the radius of the capsule, so the bone has to rest upright at
  // about -0.2.
  EXPECT_NEAR(poses[0].translation.y, -0.5f + 0.3f, 0.05f);  // rests on the square at the ground height
}

TEST(Ragdoll, FallingThirtyMetresEscapesAndSettles) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, {single_bone({0, 0.31f, 0})}, {});
  // An ordinary step first, to show that the ragdoll is not settled before the jump. The flags
  // below then come from the fall alone.
  step_ragdoll_world(w, kRagdollStep, floor);
  EXPECT_FALSE(w.rows[r]->settled);
  // One metre past the limit of thirty, so a single step is enough to notice it.
  w.engine.set_translation(w.rows[r]->bones[0], {0, -31, 0});
  step_ragdoll_world(w, kRagdollStep, floor);
  EXPECT_TRUE(w.rows[r]->escaped);
  EXPECT_TRUE(w.rows[r]->settled);
}

TEST(Ragdoll, NonFiniteBonesAreResetAndLoggedOncePerSecond) {
  // The filter must let warnings through before the bones fail, or the sink would have nothing to
  // count.
  core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn));
  core::log::CaptureSink sink;
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  std::vector<std::uint32_t> rows;
  for (int i = 0; i < 2; ++i) {
    // A bone so light that an ordinary impulse sends it to infinity.
    rows.push_back(build_ragdoll(w, {single_bone({2.0f * i, 1, 0}, 1e-13f)}, {}));
    step_ragdoll_world(w, kRagdollStep, floor);
    // On so small a mass this impulse gives a speed beyond the largest float, about 3.4e38, and
    // the next step has to deal with it.
    w.engine.apply_impulse_at(w.rows[rows.back()]->bones[0], {1e30f, 0, 0}, {2.0f * i, 1, 0});
    step_ragdoll_world(w, kRagdollStep, floor);
    const RagdollRow& row = *w.rows[rows.back()];
    EXPECT_TRUE(row.escaped);
    EXPECT_TRUE(row.settled);
    const auto pose = w.engine.body_placement(row.bones[0]);
    EXPECT_TRUE(std::isfinite(pose->translation.x));
    // An escaped bone is given a finite place and no speed, so the bad values do not live on in
    // the engine.
    EXPECT_EQ(w.engine.linear_velocity(row.bones[0]), (Vec3{}));
  }
  int lines = 0;
  for (const auto& text : sink.texts()) lines += text.find("went non-finite") != std::string::npos;
  // Both ragdolls fail within four steps, which is a thirtieth of a second. The second failure
  // falls inside the same second and is not logged.
  EXPECT_EQ(lines, 1);
}

TEST(Ragdoll, CarObstaclesOnlyNearRagdolls) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  build_ragdoll(w, {single_bone({0, 0.31f, 0})}, {});
  CarObstacle car;
  car.box_min = {-1, 0, -2};
  car.box_max = {1, 1.4f, 2};
  // The reach is twelve metres from the ragdoll at the origin: 11.9 m is inside it, and the copy
  // at 12.1 m gets no body.
  car.position = {11.9f, 0, 0};
  CarObstacle far = car;
  far.position = {0, 0, 12.1f};
  CarObstacle single = car;
  single.position = {-5, 0, 0};
  // A car is normally made of two boxes; with this set it gets one, which the collider counts
  // below tell apart.
  single.single_box = 1;
  ragdoll_housekeeping(w, {car, far, single});
  ASSERT_EQ(w.car_bodies.size(), 2u);
  EXPECT_EQ(w.engine.colliders_of(w.car_bodies[0]).size(), 2u);
  EXPECT_EQ(w.engine.colliders_of(w.car_bodies[1]).size(), 1u);
  // The list stands for all cars of the tick, so an empty one removes the bodies made before, and
  // only the bone is left.
  ragdoll_housekeeping(w, {});
  EXPECT_TRUE(w.car_bodies.empty());
  EXPECT_EQ(w.engine.body_count(), 1u);
}

TEST(Ragdoll, MovingCarKnocksARagdollAndHoldsItLonger) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, testkit::generic_male_bones({0, 0.95f, 0}), testkit::calm_ragdoll_params());
  CarObstacle car;
  car.box_min = {-1, 0, -2};
  car.box_max = {1, 1.4f, 2};
  // The car's front is at z = -1.5 and moves at 8 m/s, so it gets to the ragdoll after about 0.19
  // s. The loop lasts a third of a second.
  car.position = {0, 0.05f, -3.5f};
  car.linear_velocity = {0, 0, 8};
  for (int i = 0; i < 20; ++i) {
    ragdoll_housekeeping(w, {car});
    step_ragdoll_world(w, 1.0f / 60.0f, floor);
    // The caller moves the car itself, by the same speed it reports. If the two disagreed, the
    // push would not fit the car's path.
    car.position.z += 8.0f / 60.0f;
  }
  EXPECT_GT(ragdoll_bone_velocity(w, r, 0).z, 1.0f);  // pushed along by the car
}

TEST(Ragdoll, APushingCarKeepsARagdollUnsettledPastEightSeconds) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, testkit::generic_male_bones({0, 0.95f, 0}), testkit::calm_ragdoll_params());
  CarObstacle plough;  // wide and slow: it keeps the ragdoll in front of it
  plough.box_min = {-3, 0, -1};
  plough.box_max = {3, 1.2f, 1};
  plough.position = {0, 0.02f, -1.5f};
  plough.linear_velocity = {0, 0, 1.5f};
  plough.single_box = 1;
  // Runs past eight seconds, when a ragdoll is otherwise settled by its age. The loop also ends
  // early on settling, which the check below then reports.
  while (!w.rows[r]->settled && w.rows[r]->age < 8.5f) {
    ragdoll_housekeeping(w, {plough});
    step_ragdoll_world(w, 1.0f / 60.0f, floor);
    plough.position.z += 1.5f / 60.0f;
  }
  EXPECT_FALSE(w.rows[r]->settled);
  EXPECT_FALSE(w.rows[r]->escaped);
}

TEST(Ragdoll, RebaseMovesBodiesAndPatchesTogether) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, testkit::generic_male_bones({3, 0.95f, 3}), testkit::calm_ragdoll_params());
  // One step first, so that there is a patch to move along with the bodies.
  step_ragdoll_world(w, 1.0f / 60.0f, floor);
  std::vector<RagdollBonePose> before, after;
  ragdoll_pose(w, r, before);
  const Vec3 v = ragdoll_bone_velocity(w, r, 4);
  const Vec3 patch = w.rows[r]->patch->centre;
  rebase_ragdoll_world(w, {10, 0, 10});
  ragdoll_pose(w, r, after);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_NEAR(after[i].translation.x, before[i].translation.x - 10, 1e-5f);
    EXPECT_NEAR(after[i].translation.z, before[i].translation.z - 10, 1e-5f);
  }
  EXPECT_EQ(ragdoll_bone_velocity(w, r, 4), v);
  // The start moves too, from 3 to -7, so that distances measured from it stay the same after the
  // shift.
  EXPECT_EQ(w.rows[r]->start, (Vec3{-7, 0.95f, -7}));
  EXPECT_EQ(w.rows[r]->patch->centre, (Vec3{patch.x - 10, patch.y, patch.z - 10}));
  // The collider stood at the origin until now, so its translation becomes the shift itself.
  // Moving the centre alone would leave the ground behind.
  EXPECT_EQ(*w.engine.collider_translation(w.rows[r]->patch->collider), (Vec3{-10, 0, -10}));
  EXPECT_NEAR(distance(after[0].translation, after[3].translation),
              distance(before[0].translation, before[3].translation), 1e-5f);
}

TEST(Ragdoll, RebaseByANonFiniteOffsetMovesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  const std::uint32_t r = build_ragdoll(w, testkit::generic_male_bones({3, 0.95f, 3}), testkit::calm_ragdoll_params());
  step_ragdoll_world(w, 1.0f / 60.0f, floor);
  std::vector<RagdollBonePose> before, after;
  ragdoll_pose(w, r, before);
  const Vec3 patch = w.rows[r]->patch->centre;
  const Vec3 collider = *w.engine.collider_translation(w.rows[r]->patch->collider);
  // One bad component is enough to refuse the whole shift, also when it is the height and the
  // other two are zero.
  for (const Vec3 offset : {Vec3{nan, 0, 0}, Vec3{0, std::numeric_limits<float>::infinity(), 0}}) {
    rebase_ragdoll_world(w, offset);
    ragdoll_pose(w, r, after);
    ASSERT_EQ(after.size(), before.size());
    // Compared exactly and not within a tolerance, because a refused shift must not touch the
    // numbers at all.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].translation, before[i].translation);
    EXPECT_EQ(w.rows[r]->start, (Vec3{3, 0.95f, 3}));
    EXPECT_EQ(w.rows[r]->patch->centre, patch);
    EXPECT_EQ(*w.engine.collider_translation(w.rows[r]->patch->collider), collider);
  }
}

TEST(Ragdoll, ToneFadesAfterTheDelay) {
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  const RagdollParams hit = {1, 1.2f, 300, 25, 0.15f, 0.3f, 0.04f, 6, 1.0f};
  const std::uint32_t r = build_ragdoll(w, testkit::generic_male_bones(), hit);
  while (w.rows[r]->age < 0.15f) step_ragdoll_world(w, 1.0f / 60.0f, floor);
  // At the first age of 0.15 s or more the tone is still whole; the fading must not have begun by
  // then.
  EXPECT_EQ(w.rows[r]->tone, 1.0f);
  while (w.rows[r]->age < 0.46f) step_ragdoll_world(w, 1.0f / 60.0f, floor);
  // About 0.3 s later it has lost more than half. The margin is wide because the age moves in
  // whole ticks and can end a little past 0.46.
  EXPECT_NEAR(w.rows[r]->tone, 0.39f, 0.03f);
}

}  // namespace
}  // namespace brenvik::game

namespace brenvik::game {
namespace {

TEST(Ragdoll, BonesKeepTheirSpinBelowFortyRadiansASecondAndLoseItAtRateTwo) {
  // One tick of 1/120 s high above a floor: a spin of 30 rad/s decays by e^(-2/120); one of
  // 100 rad/s is cut to 40; a sideways speed of 10 m/s decays by e^(-0.05/120).
  const auto floor = testkit::sim::flat_floor(0);
  RagdollWorld w = new_ragdoll_world();
  // Fifty metres up and twenty metres apart, so in the single step neither bone touches anything
  // and only the damping acts on them.
  const std::uint32_t slow = build_ragdoll(w, {single_bone({0, 50, 0})}, {});
  const std::uint32_t fast = build_ragdoll(w, {single_bone({20, 50, 0})}, {});
  const physics::BodyHandle a = w.rows[slow]->bones[0], b = w.rows[fast]->bones[0];
  w.engine.set_angular_velocity(a, {0, 30, 0}, true);
  w.engine.set_linear_velocity(a, {10, 0, 0}, true);
  w.engine.set_angular_velocity(b, {0, 0, 100}, true);
  step_ragdoll_world(w, kRagdollStep, floor);
  // That is about 29.50, so the tolerance of 0.02 tells it clearly from an undamped 30.
  EXPECT_NEAR(w.engine.angular_velocity(a).y, 30 * std::exp(-2.0f / 120), 0.02f);
  EXPECT_NEAR(w.engine.linear_velocity(a).x, 10 * std::exp(-0.05f / 120), 1e-3f);
  const Vec3 spin = w.engine.angular_velocity(b);
  // Damping takes 100 to about 98.3 before the cut. Cutting first and damping afterwards would
  // give about 39.3, so the limit has to be applied last.
  EXPECT_NEAR(std::hypot(spin.x, spin.y, spin.z), 40, 1e-3f);
  // The cut shortens the spin and keeps its axis, so the whole 40 is still about z.
  EXPECT_NEAR(spin.z, 40, 1e-3f);
}

}  // namespace
}  // namespace brenvik::game
