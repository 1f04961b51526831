/*
 * Checks left-right mirroring: mirrored_name swaps the side in a joint's name, mirror_table gives
 * each joint its partner's index, and mirror_pose swaps partners and reflects them across x. The
 * reflection negates the x of a translation and the y and z parts of a rotation, so mirroring
 * twice gives back the start. The table is shared by later calls on the same skeleton, also from
 * several threads.
 */
#include "brenvik/anim/lib/mirror.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "anim_fixtures.hpp"

namespace brenvik::anim {
namespace {

using test::expect_quat_near;
using test::expect_vec_near;

TEST(Mirror, Names) {
  // Whole words have to be tried before single letters: by its letter alone "Leftarm" would become
  // "Reftarm". "Righ" is no whole word, so just its R changes.
  const std::pair<const char*, const char*> cases[] = {
      {"Leftarm", "Rightarm"}, {"Rightarm", "Leftarm"}, {"left_foot", "right_foot"}, {"right_foot", "left_foot"},
      {"Ra", "La"},            {"La", "Ra"},             {"lankle", "rankle"},         {"rankle", "lankle"},
      {"xbone", "xbone"},      {"", ""},                 {"Left", "Right"},            {"Righ", "Ligh"},
  };
  for (const auto& [name, mirrored] : cases) EXPECT_EQ(mirrored_name(name), mirrored) << name;
}

TEST(Mirror, TablePairsSidesOnce) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const MirrorTable& t = mirror_table(s);
  EXPECT_EQ(t.mirror_index[7], 10u);   // lshoulder - rshoulder
  EXPECT_EQ(t.mirror_index[19], 15u);  // rankle - lankle
  EXPECT_EQ(t.mirror_index[1], 1u);    // stomach has no side
  EXPECT_EQ(t.mirror_index[0], 0u);    // "generic_man" has no partner
  // The same address on a second call shows that the table is kept and not built again.
  EXPECT_EQ(&mirror_table(s), &t);
}

TEST(Mirror, RestPoseMirrorsToItselfAndTwiceToTheStart) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  const Pose rest = rest_pose(s);
  Pose p = rest;
  mirror_pose(s, p);
  for (std::size_t i = 0; i < rest.rotations.size(); ++i) {
    expect_quat_near(p.rotations[i], rest.rotations[i]);
    expect_vec_near(p.translations[i], rest.translations[i]);
  }
  Pose start = rest;
  start.rotations[8] = rotation_y(0.3f);  // lelbow
  start.rotations[14] = rotation_x(0.5f); // lknee
  start.translations[0] = Vec3(4, 95, 1);
  p = start;
  mirror_pose(s, p);
  expect_quat_near(p.rotations[11], rotation_y(-0.3f));  // relbow turns the other way
  expect_quat_near(p.rotations[18], rotation_x(0.5f));   // a turn about x stays
  // The left elbow receives the right one's unturned rotation, so the sides trade places and
  // neither is merely copied across.
  expect_quat_near(p.rotations[8], identity_quat());
  expect_vec_near(p.translations[0], Vec3(-4, 95, 1));
  mirror_pose(s, p);
  for (std::size_t i = 0; i < start.rotations.size(); ++i) {
    expect_quat_near(p.rotations[i], start.rotations[i]);
    expect_vec_near(p.translations[i], start.translations[i]);
  }
}

TEST(Mirror, ThreadsMirroringAtOnceAgree) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  Pose start = rest_pose(s);
  start.rotations[9] = rotation_z(0.4f);
  // All four poses exist before the first thread starts, so the references the threads hold stay
  // valid, and each thread writes only its own pose.
  std::vector<Pose> out(4, start);
  std::vector<std::thread> threads;
  // Nothing in this test has asked for the table yet, so the threads may meet at its first use.
  for (auto& p : out) threads.emplace_back([&s, &p] { mirror_pose(s, p); });
  for (auto& t : threads) t.join();
  for (const auto& p : out) expect_quat_near(p.rotations[12], rotation_z(-0.4f));
}

TEST(Mirror, WrongSizedPoseIsLeftAlone) {
  const Skeleton s = skeleton_from_matrices(test::humanoid_joint_list());
  Pose p;
  p.rotations = {rotation_x(1.0f)};
  p.translations = {Vec3(1)};
  mirror_pose(s, p);
  expect_quat_near(p.rotations[0], rotation_x(1.0f));
}

}  // namespace
}  // namespace brenvik::anim
