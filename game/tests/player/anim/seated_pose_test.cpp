#include <cmath>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "brenvik/anim/lib/quat.hpp"
#include "brenvik/game/player/anim/player_rig.hpp"

namespace brenvik::game {
namespace {

using anim::Quat;

struct Bone {
  const char* name;
  std::optional<std::uint32_t> parent;
  glm::vec3 offset;
  Quat turn = anim::identity_quat();
};

PlayerRig rig_of(const std::vector<Bone>& bones) {
  PlayerRig rig;
  for (const auto& b : bones) {
    rig.names.push_back(b.name);
    rig.parents.push_back(b.parent);
    rig.bind_matrices.push_back(glm::translate(glm::mat4(1.0f), b.offset) * glm::mat4_cast(b.turn));
  }
  return rig;
}

// A small sitting-ready body: the pelvis 1 m up, the legs down from hips 0.1 m lower (the left
// hip turned in its bind pose so that its frame differs from the model's), a spine with the
// arms on the chest, and a free arm hung straight off the pelvis.
std::vector<Bone> body() {
  return {
      {"pelvis", std::nullopt, {0, 1.0f, 0}},
      {"lhip", 0, {0.1f, -0.1f, 0}, anim::rotation_y(0.7f)},
      {"lknee", 1, {0, -0.45f, 0}},
      {"lankle", 2, {0, -0.45f, 0}},
      {"rhip", 0, {-0.1f, -0.1f, 0}},
      {"rknee", 4, {0, -0.45f, 0}},
      {"stomach", 0, {0, 0.15f, 0}},
      {"chest", 6, {0, 0.2f, 0}},
      {"lshoulder", 0, {0.2f, 0.45f, 0}},
      {"lelbow", 8, {0.3f, 0, 0}},
  };
}

Quat model_rotation(const glm::mat4& m) { return anim::matrix_rotation(m); }

void expect_near(const glm::mat4& a, const glm::mat4& b) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], 1e-6f) << "column " << c << " row " << r;
}

float angle_between(Quat a, Quat b) { return 2.0f * std::acos(std::fmin(1.0f, std::fabs(glm::dot(a, b)))); }

TEST(SeatedPose, TurnsEachBoneAboutModelAxesAfterItsAncestors) {
  const PlayerRig rig = rig_of(body());
  std::vector<glm::mat4> bind_model, seated_local, seated_model;
  player_bone_matrices(rig, {}, 0, bind_model);
  const glm::vec4 offset = player_anim_setup(rig, seated_local);
  ASSERT_EQ(seated_local.size(), rig.names.size());
  player_bone_matrices(rig, seated_local, seated_local.size(), seated_model);

  auto expect_turned = [&](std::uint32_t bone, Quat change) {
    const Quat want = change * model_rotation(bind_model[bone]);
    EXPECT_LT(angle_between(model_rotation(seated_model[bone]), want), 1e-4f) << rig.names[bone];
  };
  const Quat lhip = anim::rotation_x(-1.45f);
  const Quat lknee = anim::rotation_x(1.2f) * lhip;
  expect_turned(1, lhip);
  expect_turned(2, lknee);
  expect_turned(3, anim::rotation_x(0.1f) * lknee);
  expect_turned(4, anim::rotation_x(-1.45f));
  expect_turned(6, anim::rotation_x(-0.08f));
  expect_turned(7, anim::rotation_x(-0.04f) * anim::rotation_x(-0.08f));
  expect_turned(0, anim::identity_quat());

  // The shoulder, under an unturned pelvis, now points its elbow forward and down.
  const glm::vec3 arm = glm::normalize(glm::vec3(seated_model[9][3] - seated_model[8][3]));
  const glm::vec3 aim = glm::normalize(glm::vec3(-0.14f, -0.55f, 1.0f));
  EXPECT_GT(glm::dot(arm, aim), 0.99999f);

  // Lowered by the hips' mean bind height (0.9 m); translations otherwise unchanged.
  EXPECT_FLOAT_EQ(offset.y, -0.9f);
  EXPECT_EQ(offset, glm::vec4(0.0f, -0.9f, 0.0f, 1.0f));
  EXPECT_NEAR(seated_local[0][3].y, 0.1f, 1e-6f);
  EXPECT_EQ(glm::vec3(seated_local[2][3]), glm::vec3(rig.bind_matrices[2][3]));
}

TEST(SeatedPose, TheHipHeightFollowsTheHipsThatExist) {
  std::vector<Bone> no_left = {{"pelvis", std::nullopt, {0, 1.0f, 0}}, {"rhip", 0, {-0.1f, -0.2f, 0}}};
  std::vector<glm::mat4> out;
  EXPECT_FLOAT_EQ(player_anim_setup(rig_of(no_left), out).y, -0.8f);

  std::vector<Bone> no_hips = {{"pelvis", std::nullopt, {0, 1.0f, 0}}, {"spine", 0, {0, 0.2f, 0}}};
  const glm::vec4 offset = player_anim_setup(rig_of(no_hips), out);
  EXPECT_EQ(offset.y, 0.0f);
  EXPECT_TRUE(std::signbit(offset.y));  // -0: the roots are moved by nothing
  expect_near(out[1], rig_of(no_hips).bind_matrices[1]);
}

TEST(SeatedPose, AnArmWithCoincidentJointsIsNotAimed) {
  std::vector<Bone> bones = {{"pelvis", std::nullopt, {0, 1.0f, 0}},
                             {"rshoulder", 0, {-0.2f, 0.45f, 0}},
                             {"relbow", 1, {0, 0, 0}}};
  std::vector<glm::mat4> out(1, glm::mat4(1.0f));  // grown to one per bone
  player_anim_setup(rig_of(bones), out);
  ASSERT_EQ(out.size(), 3u);
  const PlayerRig rig = rig_of(bones);
  expect_near(out[1], rig.bind_matrices[1]);
  expect_near(out[2], rig.bind_matrices[2]);
}

}  // namespace
}  // namespace brenvik::game
