/*
 * Checks the aiming maths: random deviation of a shot direction, the flinch rotation, and the
 * distance along a ray to a capsule. deviate_aim takes its random state by reference, so the tests
 * run a second generator from the same seed and compare both the direction and the final state.
 * Changing the number or order of draws breaks these tests even if the angles still look
 * plausible.
 */
#include "brenvik/game/combat/hitbox/aim.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/core/rng.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint64_t combat_seed = 28282;

TEST(DeviateAim, SpreadAtOrBelowTheFloorLeavesEverything) {
  struct Case {
    float spread;
    std::uint8_t floor;
  };
  // Less than one whole degree is left above the floor in the first two cases: 0.9 over 0 and 5.7
  // over 5. The direction then comes back with its length of 5, not normalised, and no random step
  // is used. NaN takes the same path.
  for (const Case c : {Case{0.9f, 0}, Case{5.7f, 5}, Case{-3, 0}, Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
    std::uint64_t state = core::XorShift64Star::seeded(combat_seed).state;
    const std::uint64_t before = state;
    const Vec3 d{3, 0, 4};
    EXPECT_EQ(deviate_aim(d, c.spread, c.floor, state), d) << c.spread;
    EXPECT_EQ(state, before) << c.spread;
  }
}

TEST(DeviateAim, OneDegreeOfSpreadOnlyNormalisesAndStepsSixTimes) {
  core::XorShift64Star reference = core::XorShift64Star::seeded(combat_seed);
  std::uint64_t state = reference.state;
  const Vec3 out = deviate_aim({3, 0, 4}, 1.5f, 0, state);
  EXPECT_NEAR(out.x, 0.6f, 1e-6f);
  EXPECT_NEAR(out.z, 0.8f, 1e-6f);
  // Two steps for each of three axes, one for the size and one for the sign. A spread of 1.5
  // counts as 1 whole degree, and a remainder by 1 is 0, so the angles are zero but the steps are
  // still taken.
  for (int i = 0; i < 6; ++i) reference.step();
  EXPECT_EQ(state, reference.state);
}

TEST(DeviateAim, AnglesFollowTheFixedDraws) {
  core::XorShift64Star g = core::XorShift64Star::seeded(combat_seed);
  std::uint64_t state = g.state;
  float angle[3];
  for (float& a : angle) {
    // The modulus is the spread of 10.2 cut to 10, not the 7 degrees above the floor of 3: the
    // floor decides whether to deviate, not by how much. k is therefore 0 to 9 whole degrees.
    const std::uint32_t k = static_cast<std::uint32_t>(g.next() >> 33) % 10;
    // The sign uses a step of its own even when k is 0, which keeps the state in line with
    // deviate_aim.
    const bool negative = (g.step() & 1) != 0;
    a = (negative ? -1.0f : 1.0f) * static_cast<float>(k) * 0.0174533f;
  }
  const Vec3 d{0, 0, 1};
  // About x, then y, then z, applied to (0, 0, 1).
  const float y1 = -std::sin(angle[0]), z1 = std::cos(angle[0]);
  const float x2 = z1 * std::sin(angle[1]), z2 = z1 * std::cos(angle[1]);
  const Vec3 want{x2 * std::cos(angle[2]) - y1 * std::sin(angle[2]), x2 * std::sin(angle[2]) + y1 * std::cos(angle[2]), z2};
  const Vec3 got = deviate_aim(d, 10.2f, 3, state);
  EXPECT_NEAR(got.x, want.x, 1e-6f);
  EXPECT_NEAR(got.y, want.y, 1e-6f);
  EXPECT_NEAR(got.z, want.z, 1e-6f);
  EXPECT_EQ(state, g.state);
  EXPECT_NE(got, d);  // with this seed at least one angle is not 0
}

TEST(DeviateAim, ZeroDirectionStaysZero) {
  std::uint64_t state = core::XorShift64Star::seeded(combat_seed).state;
  // A zero vector has no length to divide by; it must come back as exact zeros, not NaN, even with
  // a wide spread.
  EXPECT_EQ(deviate_aim({0, 0, 0}, 30, 0, state), (Vec3{0, 0, 0}));
}

TEST(FlinchRotation, InactiveAndIdentityReturnTheInput) {
  const Quat s{0.1f, -0.2f, std::bit_cast<float>(0x7FC00001u), 0.9f};
  const Quat inactive_out = flinch_rotation({false, {0.5f, 0.5f, 0.5f, 0.5f}}, s);
  // NaN is not equal to itself, so the bits are compared. They also show that the inactive path
  // passes the component through unchanged.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(inactive_out.z), 0x7FC00001u);
  EXPECT_EQ(inactive_out.x, s.x);
  const Quat plain{0.1f, -0.2f, 0.3f, 0.927f};
  EXPECT_EQ(flinch_rotation({true, {}}, plain), plain);
}

TEST(FlinchRotation, ReexpressesTheRotationInTheFlinchFrame) {
  // The sine and cosine of 45 degrees, half of the 90-degree turn, as a quaternion stores half
  // angles.
  const float h = std::sqrt(0.5f);
  const Quat about_y{0, h, 0, h};  // 90 degrees about y
  const Quat about_x{h, 0, 0, h};  // 90 degrees about x
  const Quat got = flinch_rotation({true, about_y}, about_x);
  // conj(r) s r turns the axis x by the inverse of r: 90 degrees about +z.
  EXPECT_NEAR(got.x, 0, 1e-6f);
  EXPECT_NEAR(got.y, 0, 1e-6f);
  EXPECT_NEAR(got.z, h, 1e-6f);
  EXPECT_NEAR(got.w, h, 1e-6f);
}

TEST(RayCapsuleHit, InsideBesideEndCapAndAway) {
  const Vec3 a{0, 0, -1}, b{0, 0, 1};
  EXPECT_EQ(ray_capsule_hit({0.1f, 0, 0.5f}, {1, 0, 0}, a, b, 0.5f), 0.0f);
  const auto touching = ray_capsule_hit({-5, 0.5f, 0}, {1, 0, 0}, a, b, 0.5f);
  ASSERT_TRUE(touching);
  // The ray runs exactly one radius from the axis and still counts as a hit, while 0.51 below
  // misses.
  EXPECT_NEAR(*touching, 5.0f, 1e-5f);
  const auto side = ray_capsule_hit({-5, 0, 0.5f}, {1, 0, 0}, a, b, 0.5f);
  ASSERT_TRUE(side);
  EXPECT_NEAR(*side, 4.5f, 1e-6f);
  const auto cap = ray_capsule_hit({0, 0, -5}, {0, 0, 1}, a, b, 0.5f);
  ASSERT_TRUE(cap);
  // The cap reaches 0.5 beyond the end at z = -1, so the ray from z = -5 meets it at z = -1.5,
  // after 3.5.
  EXPECT_NEAR(*cap, 3.5f, 1e-6f);
  EXPECT_FALSE(ray_capsule_hit({-5, 0, 0}, {-1, 0, 0}, a, b, 0.5f));
  EXPECT_FALSE(ray_capsule_hit({-5, 0.51f, 0}, {1, 0, 0}, a, b, 0.5f));
  // A degenerate capsule is a sphere about a.
  const auto sphere = ray_capsule_hit({0, 0, -5}, {0, 0, 1}, a, a, 0.5f);
  ASSERT_TRUE(sphere);
  EXPECT_NEAR(*sphere, 3.5f, 1e-6f);
}

}  // namespace
}  // namespace brenvik::game
