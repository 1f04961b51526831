/*
 * Checks the eleven hit capsules of a character, built from a fixed pose by hit_capsules, from
 * given segments by make_capsules, or from animated joints by posed_hit_capsules. The capsule
 * index ties these together: it fixes the radius and the body part, whatever the source of the
 * segment. Rays are then tested against the set, which also carries a sphere around it. For the
 * animated form, hitbox_bones first looks up the joint indices by name, and those indices select
 * the matrices.
 */
#include "brenvik/game/combat/hitbox/capsules.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "skeleton_fixture.hpp"

namespace brenvik::game {
namespace {

void expect_near(const Vec3& got, const Vec3& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(HitCapsules, StandingCrouchedTurnedAndScaled) {
  const HitCapsules standing = hit_capsules({0, 0, 0}, 0, false, false, 1);
  expect_near(standing.centre, {0, 0.93f, 0.025f});
  EXPECT_NEAR(standing.radius, 1.0836f, 1e-4f);
  const float radii[] = {0.12f, 0.17f, 0.16f, 0.065f, 0.055f, 0.065f, 0.055f, 0.09f, 0.07f, 0.09f, 0.07f};
  const std::uint8_t parts[] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  for (std::size_t i = 0; i < capsule_count; ++i) {
    // Parts 3 to 6 have two capsules each, so the part number differs from the capsule index after
    // index 3.
    EXPECT_EQ(standing.capsules[i].radius, radii[i]);
    EXPECT_EQ(standing.capsules[i].part, parts[i]);
  }

  const HitCapsules crouched = hit_capsules({0, 0, 0}, 0, true, false, 1);
  EXPECT_NEAR(crouched.capsules[0].a.y, 1.0676f, 1e-5f);
  // Crouching lowers the head end to 0.68 of its standing height: 1.78 x 0.68 = 1.2104.
  EXPECT_NEAR(crouched.capsules[0].b.y, 1.2104f, 1e-5f);
  EXPECT_NEAR(crouched.radius, 0.84985f, 1e-4f);
  EXPECT_EQ(crouched.capsules[7].b.z, 0.35f);
  EXPECT_EQ(crouched.capsules[10].b.z, 0.05f);

  const HitCapsules turned = hit_capsules({0, 0, 0}, std::numbers::pi_v<float> / 2, false, false, 1);
  // A quarter turn about the vertical carries the shoulder's sideways offset of 0.2 over to z and
  // leaves its height at 1.42.
  expect_near(turned.capsules[3].a, {0, 1.42f, -0.2f});

  const HitCapsules scaled = hit_capsules({1, 2, 3}, 0, false, false, 2);
  // Scale applies to the pose before the position is added: 2 + 2 x 1.78. The radius stays at
  // 0.12, so scaling moves the ends but does not thicken the capsule.
  EXPECT_NEAR(scaled.capsules[0].b.y, 2 + 3.56f, 1e-5f);
  EXPECT_EQ(scaled.capsules[0].radius, 0.12f);

  const HitCapsules aiming = hit_capsules({0, 0, 0}, 0, false, true, 1);
  expect_near(aiming.capsules[4].b, {0.18f, 1.38f, 0.55f});
  expect_near(aiming.capsules[5].b, {-0.24f, 1.30f, 0.30f});
  // Compared exactly, because the second arm capsule must start at the very point where the first
  // one ends.
  EXPECT_EQ(aiming.capsules[5].b, aiming.capsules[6].a);
}

TEST(HitCapsules, RaysHitTheNearestCapsule) {
  const HitCapsules c = hit_capsules({0, 0, 0}, 0, false, false, 1);
  const auto chest = ray_hit_capsules(c, {0, 1.3f, 5}, {0, 0, -1}, 100);
  ASSERT_TRUE(chest);
  EXPECT_NEAR(chest->distance, 5 - 0.17f, 1e-5f);
  EXPECT_EQ(chest->part, 1);
  expect_near(chest->normal, {0, 0, 1});
  expect_near(chest->point, {0, 1.3f, 0.17f});
  // The surface is 4.83 away, just past the limit of 4.8.
  EXPECT_FALSE(ray_hit_capsules(c, {0, 1.3f, 5}, {0, 0, -1}, 4.8f));  // beyond the longest distance
  EXPECT_FALSE(ray_hit_capsules(c, {0, 1.3f, 5}, {0, 0, 1}, 100));    // away from the sphere
  const auto inside = ray_hit_capsules(c, {0, 1.3f, 0}, {1, 0, 0}, 100);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->distance, 0);
  EXPECT_EQ(inside->part, 1);
  expect_near(inside->normal, {-1, 0, 0});  // no direction away from the axis: minus the ray

  // Equal distances: the earlier capsule wins (the thighs, 7 and 9, have the same radius).
  std::array<CapsuleSegment, capsule_count> same;
  // The other capsules stand at x = 3, out of the ray's way, so that just 7 and 9 can be hit.
  same.fill({{3, 0, 0}, {3, 1, 0}});
  same[7] = same[9] = {{0, 0, 0}, {0, 1, 0}};
  const HitCapsules tie = make_capsules(same);
  const auto first = ray_hit_capsules(tie, {0, 0.5f, 5}, {0, 0, -1}, 100);
  ASSERT_TRUE(first);
  // Index 7 carries part 5 and index 9 part 6, so the part tells which of the two equal hits was
  // kept.
  EXPECT_EQ(first->part, 5);
  EXPECT_NEAR(first->distance, 5 - 0.09f, 1e-5f);
}

TEST(HitCapsules, NonFiniteSegmentsGiveAnEmptySphere) {
  std::array<CapsuleSegment, capsule_count> segments;
  segments.fill({{0, 0, 0}, {INFINITY, 0, 0}});
  const HitCapsules c = make_capsules(segments);
  // An infinite end has no usable middle or extent, so the sphere falls back to the origin with
  // radius 0 instead of holding NaN or infinity.
  EXPECT_EQ(c.centre, (Vec3{0, 0, 0}));
  EXPECT_EQ(c.radius, 0);
}

TEST(HitCapsules, ShiftMovesEndsAndCentre) {
  HitCapsules c = hit_capsules({10, 0, 10}, 0, false, false, 1);
  const HitCapsules before = c;
  shift_capsules(c, {10, 1, 10});
  expect_near(c.capsules[0].a, {before.capsules[0].a.x - 10, before.capsules[0].a.y - 1, before.capsules[0].a.z - 10});
  expect_near(c.centre, {before.centre.x - 10, before.centre.y - 1, before.centre.z - 10});
}

TEST(HitboxBones, FindsTheSeventeenJoints) {
  const auto bones = hitbox_bones(fixtures::hitbox_skeleton());
  ASSERT_TRUE(bones);
  // The fixture puts a parentless prop joint at index 0, so a root of 1 proves that the name was
  // preferred over the first parentless joint.
  EXPECT_EQ(bones->root, 1u);
  EXPECT_EQ(bones->chest, 2u);
  EXPECT_EQ(bones->neck, 5u);
  EXPECT_EQ(bones->rankle, 17u);
  // Without a joint named generic_man the first parentless joint is the root.
  const auto unnamed = hitbox_bones(fixtures::hitbox_skeleton({}, "pelvis"));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->root, 0u);
  // The fixture renames the joint and keeps its index and parent, so what fails here is the lookup
  // by name. One absent joint is enough for no result at all.
  for (const char* missing : {"chest", "lowerneck", "rshoulder", "lankle", "rankle"})
    EXPECT_FALSE(hitbox_bones(fixtures::hitbox_skeleton(missing))) << missing;
}

TEST(HitboxBones, PosedCapsulesFollowTheJoints) {
  const auto bones = hitbox_bones(fixtures::hitbox_skeleton());
  ASSERT_TRUE(bones);
  // One matrix per skeleton joint, prop included, in skeleton order. Joints not placed below stay
  // at the origin.
  std::vector<glm::mat4> joints(18, glm::mat4(1.0f));
  auto place = [&](std::uint32_t j, glm::vec3 p) { joints[j] = glm::translate(glm::mat4(1.0f), p); };
  place(bones->root, {0, 1.0f, 0});
  place(bones->chest, {0, 1.2f, 0});
  place(bones->sternum, {0, 1.3f, 0});
  place(bones->lowerneck, {0, 1.5f, 0});
  place(bones->neck, {0, 1.6f, 0.1f});
  place(bones->lshoulder, {0.2f, 1.45f, 0});
  place(bones->lelbow, {0.25f, 1.2f, 0});
  const glm::mat4 world = glm::translate(glm::mat4(1.0f), {5, 0, 0});
  const HitCapsules c = posed_hit_capsules(*bones, joints, world);
  expect_near(c.capsules[0].a, {5, 1.6f, 0.1f});
  // The head points from the lower neck through the neck, 0.2 m long.
  const float l = std::sqrt(0.1f * 0.1f + 0.1f * 0.1f);
  // The direction (0, 0.1, 0.1) has length 0.1414, so 0.2 m along it adds 0.1414 to both y and z.
  // The end lies near (5, 1.741, 0.241).
  expect_near(c.capsules[0].b, {5, 1.6f + 0.2f * 0.1f / l, 0.1f + 0.2f * 0.1f / l});
  expect_near(c.capsules[1].a, {5, 1.3f, 0});
  expect_near(c.capsules[1].b, {5, 1.5f, 0});
  expect_near(c.capsules[2].a, {5, 1.0f, 0});
  expect_near(c.capsules[3].b, {5.25f, 1.2f, 0});

  // Neck and lower neck in one place: the head points straight up.
  place(bones->neck, {0, 1.5f, 0});
  const HitCapsules up = posed_hit_capsules(*bones, joints, glm::mat4(1.0f));
  // The direction between the two joints has no length here, so up is used in its place: 1.5 + 0.2
  // = 1.7.
  expect_near(up.capsules[0].b, {0, 1.7f, 0});
}

}  // namespace
}  // namespace brenvik::game
