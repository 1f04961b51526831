/*
 * Checks how a rig's parent links become a bone order, how local matrices chain along them into
 * model matrices, and how a joint is found by name. The rigs come from rig_of, which gives the
 * bones equal bind offsets so that expected positions can be worked out by hand.
 */
#include "brenvik/game/player/anim/player_rig.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

namespace brenvik::game {
namespace {

using Parents = std::vector<std::optional<std::uint32_t>>;

// Each bone sits 1 unit above its parent, so with bind matrices alone a bone's height counts the
// bones in its chain. Parents are copied unchecked, which lets cycles and indices outside the rig
// through.
PlayerRig rig_of(const Parents& parents) {
  PlayerRig rig;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    rig.names.push_back("b" + std::to_string(i));
    rig.parents.push_back(parents[i]);
    rig.bind_matrices.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
  }
  return rig;
}

TEST(PlayerBoneOrder, PutsParentsBeforeChildrenAndTakesEveryBoneOnce) {
  struct Case {
    const char* what;
    Parents parents;
    std::vector<std::uint32_t> order;
  };
  // The cycle must still end: bone 0 waits for its parent 1, whose own parent 0 cannot come first,
  // giving 1, 0, 2.
  const std::vector<Case> cases = {
      {"parents listed first", {std::nullopt, 0, 1, 1}, {0, 1, 2, 3}},
      {"a child before its parent", {std::nullopt, 2, 0}, {0, 2, 1}},
      {"a grandchild first", {2, std::nullopt, 1}, {1, 2, 0}},
      {"two roots", {std::nullopt, std::nullopt, 0}, {0, 1, 2}},
      {"a parent cycle", {1, 0, 1}, {1, 0, 2}},
      {"a bone its own parent", {0, 0}, {0, 1}},
      {"a parent outside the rig", {7, 0}, {0, 1}},
      {"no bones", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(player_bone_order(rig_of(c.parents)), c.order) << c.what;
}

TEST(PlayerBoneMatrices, ChainsLocalsUnderParentsAndFallsBackToBind) {
  PlayerRig rig = rig_of({std::nullopt, 0, 1});
  const std::vector<glm::mat4> locals = {glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 0.0f, 0.0f)),
                                         glm::rotate(glm::mat4(1.0f), 1.5707964f, glm::vec3(0.0f, 0.0f, 1.0f))};
  std::vector<glm::mat4> out = {glm::mat4(5.0f)};  // cleared first
  player_bone_matrices(rig, locals, 2, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0][3].x, 2.0f);
  // Bone 2 takes its bind translation (0, 1, 0), turned a quarter about z by bone 1: (-1, 0, 0).
  EXPECT_NEAR(out[2][3].x, 1.0f, 1e-6f);
  EXPECT_NEAR(out[2][3].y, 0.0f, 1e-6f);
  // A count beyond the locals takes the bind matrices for the rest.
  player_bone_matrices(rig, locals, 9, out);
  EXPECT_NEAR(out[2][3].x, 1.0f, 1e-6f);
  player_bone_matrices(rig, {}, 0, out);
  // With no locals the three bind offsets stack: 1 + 1 + 1 = 3.
  EXPECT_FLOAT_EQ(out[2][3].y, 3.0f);
}

TEST(PlayerBoneMatrices, AChildListedBeforeItsParentStillSeesTheParent) {
  PlayerRig rig = rig_of({1, std::nullopt});
  std::vector<glm::mat4> out;
  player_bone_matrices(rig, {}, 0, out);
  // Results stay at the bone's own index, whatever the order of the walk.
  EXPECT_FLOAT_EQ(out[1][3].y, 1.0f);
  EXPECT_FLOAT_EQ(out[0][3].y, 2.0f);  // in index order it would have read the parent's identity
}

TEST(PlayerJointIndex, FindsTheFirstExactMatch) {
  const std::vector<std::string> names = {"hips", "lhip", "lhip", "LHIP"};
  // Equal names resolve to the lower index; case counts, and a prefix is no match.
  EXPECT_EQ(joint_index(names, "lhip"), 1u);
  EXPECT_EQ(joint_index(names, "LHIP"), 3u);
  EXPECT_EQ(joint_index(names, "lhi"), std::nullopt);
  EXPECT_EQ(joint_index({}, "hips"), std::nullopt);
}

}  // namespace
}  // namespace brenvik::game
