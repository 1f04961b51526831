/*
 * Drives spring_step with chosen frame times and checks what it leaves in BoneSprings. Time
 * gathers in the accumulator and is spent in substeps of 1/120 s, while elapsed takes the whole
 * dt. reference_substep repeats the arithmetic, so results can be compared exactly.
 */
#include "brenvik/game/peds/mod/bone_springs.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

// One semi-implicit Euler substep of one spring away from the clamp, written out on its own.
void reference_substep(Vec3& o, Vec3& v) {
  const float h = 1.0f / 120;
  v = {v.x + (-180.0f * o.x - 12.0f * v.x) * h, v.y + (-180.0f * o.y - 12.0f * v.y) * h,
       v.z + (-180.0f * o.z - 12.0f * v.z) * h};
  // Reads the velocity just updated, which makes the step semi-implicit; swapping the two
  // assignments would break the exact comparison.
  o = {o.x + v.x * h, o.y + v.y * h, o.z + v.z * h};
}

TEST(BoneSprings, SubstepCountsFollowDt) {
  struct Case {
    float dt;
    int substeps;
  };
  // The last case would be 30 substeps after the cut to 0.25 s, but float rounding leaves the
  // accumulator just short of the thirtieth, so 29 run.
  for (const Case c : {Case{1.0f / 30, 4}, Case{0.1f, 12}, Case{1.0f, 29}}) {
    BoneSprings springs;
    springs.offsets[3] = {0.1f, -0.05f, 0.02f};
    springs.velocities[3] = {0, 0.4f, 0};
    Vec3 o = springs.offsets[3], v = springs.velocities[3];
    for (int i = 0; i < c.substeps; ++i) reference_substep(o, v);
    spring_step(springs, c.dt);
    EXPECT_EQ(springs.offsets[3], o) << c.dt;  // exact f32
    EXPECT_EQ(springs.velocities[3], v) << c.dt;
    EXPECT_LT(springs.accumulator, 1.0f / 120) << c.dt;
    EXPECT_GE(springs.accumulator, 0) << c.dt;
    EXPECT_EQ(springs.elapsed, c.dt);
  }
  // dt 1.0 is cut to 0.25 s: just under one substep stays behind.
  BoneSprings springs;
  springs.offsets[0] = {0.1f, 0, 0};
  spring_step(springs, 1.0f);
  EXPECT_GT(springs.accumulator, 0.5f / 120);
}

TEST(BoneSprings, LongOffsetIsClampedAndLosesItsVelocityAlongIt) {
  BoneSprings springs;
  // By the reference rule the velocity becomes -180 * 2 / 120 = -3 and the offset 1.975, still
  // past the 0.75 limit, so both are corrected.
  springs.offsets[5] = {2, 0, 0};
  spring_step(springs, 1.0f / 120);
  EXPECT_EQ(springs.offsets[5], (Vec3{0.75f, 0, 0}));
  EXPECT_NEAR(springs.velocities[5].x, 0, 1e-6f);
}

TEST(BoneSprings, RestingSetGetsNoSubsteps) {
  BoneSprings springs;
  spring_step(springs, 10.0f);
  EXPECT_EQ(springs.accumulator, 0);
  EXPECT_EQ(springs.elapsed, 10.0f);
  EXPECT_FALSE(spring_active(springs));
}

TEST(BoneSprings, BadDtChangesNothing) {
  for (const float dt : {0.0f, -0.1f, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN()}) {
    BoneSprings springs;
    springs.offsets[1] = {0.3f, 0, 0};
    // A non-zero start shows that a rejected dt neither adds to elapsed nor resets it.
    springs.elapsed = 2;
    spring_step(springs, dt);
    EXPECT_EQ(springs.offsets[1], (Vec3{0.3f, 0, 0})) << dt;
    EXPECT_EQ(springs.elapsed, 2) << dt;
    EXPECT_EQ(springs.accumulator, 0) << dt;
  }
}

TEST(BoneSprings, TinyOffsetsSnapToZero) {
  BoneSprings springs;
  for (Vec3& o : springs.offsets) o = {1e-5f, 0, 0};
  spring_step(springs, 1.0f / 30);
  EXPECT_FALSE(spring_active(springs));
  EXPECT_GT(springs.accumulator, 0);  // the snap leaves the accumulator alone
}

TEST(BoneSprings, NanCountsAsActive) {
  BoneSprings springs;
  EXPECT_FALSE(spring_active(springs));
  springs.velocities[11].z = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(spring_active(springs));
  // Negative zero compares equal to zero, so it counts as rest.
  springs.velocities[11].z = -0.0f;
  EXPECT_FALSE(spring_active(springs));
}

}  // namespace
}  // namespace brenvik::game
