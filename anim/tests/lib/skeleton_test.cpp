#include "brenvik/anim/lib/skeleton.hpp"

#include <gtest/gtest.h>

#include "anim_fixtures.hpp"
#include "brenvik/anim/lib/pose.hpp"

namespace brenvik::anim {
namespace {

using test::joint_record;

TEST(Skeleton, DecomposesBindMatricesIntoRestTransforms) {
  ModelJointList list;
  list.name = "m";
  const Quat r = normalised(Quat(0.8f, 0.1f, -0.5f, 0.3f));
  list.joints.push_back(joint_record("root", std::nullopt, Vec3(1, 2, 3), r));
  // A mirrored joint: its x axis flipped gives a negative determinant and a negative x scale.
  auto flipped = joint_record("flip", 0u, Vec3(0, 5, 0), r);
  for (int k = 0; k < 3; ++k) flipped.matrix[k] = -flipped.matrix[k];
  list.joints.push_back(flipped);
  const Skeleton s = skeleton_from_matrices(list);
  EXPECT_EQ(s.name, "m");
  test::expect_vec_near(s.joints[0].rest_translation, Vec3(1, 2, 3));
  test::expect_quat_near(s.joints[0].rest_rotation, r);
  test::expect_vec_near(s.joints[0].rest_scale, Vec3(1, 1, 1));
  test::expect_vec_near(s.joints[1].rest_scale, Vec3(-1, 1, 1));
  test::expect_quat_near(s.joints[1].rest_rotation, r);
  EXPECT_EQ(s.joints[1].parent, 0u);
}

TEST(Skeleton, DecomposesEveryBranchOfTheRotation) {
  // Half turns about each axis and the identity reach each of the four branches.
  for (const Quat r : {identity_quat(), Quat(0, 1, 0, 0), Quat(0, 0, 1, 0), Quat(0, 0, 0, 1),
                       normalised(Quat(0.1f, 0.7f, 0.6f, 0.2f))}) {
    const Decomposed d = decompose(compose(Vec3(0), r, Vec3(2, 3, 4)));
    test::expect_quat_near(d.rotation, r);
    test::expect_vec_near(d.scale, Vec3(2, 3, 4));
  }
}

TEST(Skeleton, OrdersParentsFirstAndCyclesLast) {
  struct Case {
    std::vector<std::optional<std::uint32_t>> parents;
    std::vector<std::uint32_t> order;
  };
  const Case cases[] = {
      {{std::nullopt, 0u, 1u}, {0, 1, 2}},
      // A child listed before its parent follows it; the next pass takes it.
      {{2u, std::nullopt, 1u}, {1, 2, 0}},
      // Joints 1 and 2 are a cycle, 3 hangs below it, 4 names a parent outside the list.
      {{std::nullopt, 2u, 1u, 1u, 9u, 0u}, {0, 5, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    std::vector<SkeletonJoint> joints(c.parents.size());
    for (std::size_t i = 0; i < joints.size(); ++i) joints[i].parent = c.parents[i];
    EXPECT_EQ(evaluation_order(joints), c.order);
  }
}

TEST(Skeleton, ModelMatricesOfACycleStayFinite) {
  ModelJointList list;
  list.joints.push_back(joint_record("a", 1u, Vec3(1, 0, 0)));
  list.joints.push_back(joint_record("b", 0u, Vec3(0, 1, 0)));
  const Skeleton s = skeleton_from_matrices(list);
  EXPECT_FALSE(root_joint(s));
  std::vector<Mat4> m;
  model_space_matrices(rest_pose(s), s, Mat4(1.0f), m);
  ASSERT_EQ(m.size(), 2u);
  for (const auto& x : m) EXPECT_TRUE(is_finite(Vec3(x[3])));
}

TEST(Skeleton, FindsLimbsByPrefix) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const auto left = find_limb_joints(s, "l");
  ASSERT_TRUE(left);
  EXPECT_EQ(s.joints[left->shoulder].name, "lshoulder");
  EXPECT_EQ(s.joints[left->toes].name, "ltoes");
  const auto right = find_leg_joints(s, "r");
  ASSERT_TRUE(right);
  EXPECT_EQ(s.joints[right->knee].name, "rknee");
  EXPECT_FALSE(find_leg_joints(s, "x"));
  EXPECT_EQ(joint_index_by_name(s, "stomach"), 1u);
  EXPECT_FALSE(joint_index_by_name(s, "Stomach"));
}

}  // namespace
}  // namespace brenvik::anim
