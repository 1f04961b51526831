/*
 * Builds the local matrices of a sitting pose from the rig's bind pose. Named joints get turns
 * about model axes, which are gathered first, then carried down the hierarchy and rewritten as
 * local rotations. Roots are also lowered by the mean hip height, and that offset is returned.
 * Joints the rig lacks are skipped.
 */
#include <array>
#include <cmath>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "brenvik/anim/lib/quat.hpp"
#include "brenvik/game/player/anim/player_rig.hpp"

namespace brenvik::game {
namespace {

using anim::Quat;
using anim::Vec3;

glm::vec3 position_of(const glm::mat4& m) { return glm::vec3(m[3]); }

}  // namespace

glm::vec4 player_anim_setup(const PlayerRig& rig, std::vector<glm::mat4>& out) {
  const auto n = static_cast<std::uint32_t>(rig.names.size());
  std::vector<glm::mat4> bind(rig.bind_matrices.begin(), rig.bind_matrices.end());
  bind.resize(n, glm::mat4(1.0f));
  std::vector<glm::mat4> model;
  player_bone_matrices(rig, bind, n, model);

  // Each adjustment turns a bone about model axes; the later ones apply on top.
  std::vector<Quat> adjustment(n, anim::identity_quat());
  auto bone = [&](const std::string& name) { return joint_index(rig.names, name); };
  auto adjust = [&](const std::string& name, Quat q) {
    if (const auto b = bone(name)) adjustment[*b] = q * adjustment[*b];
  };
  for (const char* side : {"l", "r"}) {
    adjust(std::string(side) + "hip", anim::rotation_x(-1.45f));
    // These turns add up down the leg: with the knee under the hip and no turn above, the shin's
    // net change is -1.45 + 1.2 = -0.25 radians.
    adjust(std::string(side) + "knee", anim::rotation_x(1.2f));
    adjust(std::string(side) + "ankle", anim::rotation_x(0.1f));
  }
  adjust("stomach", anim::rotation_x(-0.08f));
  adjust("chest", anim::rotation_x(-0.04f));
  for (const auto& [side, s] : std::array<std::pair<const char*, float>, 2>{{{"l", -0.14f}, {"r", 0.14f}}}) {
    const auto shoulder = bone(std::string(side) + "shoulder");
    const auto elbow = bone(std::string(side) + "elbow");
    Vec3 along;
    if (!shoulder || !elbow || !anim::try_normalise(position_of(model[*elbow]) - position_of(model[*shoulder]), along))
      continue;  // an arm whose shoulder and elbow coincide is not aimed
    Vec3 aim;
    anim::try_normalise(Vec3(s, -0.55f, 1.0f), aim);
    adjust(std::string(side) + "shoulder", anim::shortest_arc(along, aim));
    adjust(std::string(side) + "elbow", anim::rotation_x(-0.55f));
  }

  float hip_height = 0.0f;
  int hips = 0;
  for (const char* name : {"lhip", "rhip"})
    if (const auto b = bone(name)) {
      hip_height += position_of(model[*b]).y;
      ++hips;
    }
  // Brings the hips to about height zero: bind heights of 0.9 and 0.9 give -0.9. A single hip
  // joint stands for both.
  const float f = hips > 0 ? -(hip_height / static_cast<float>(hips)) : -0.0f;

  // The accumulated change of each bone, parents first; a bone's local rotation then carries
  // the change relative to its parent's, expressed in the bone's own bind frame.
  if (out.size() < n) out.resize(n, glm::mat4(1.0f));
  std::vector<Quat> accumulated(n, anim::identity_quat());
  for (const std::uint32_t h : player_bone_order(rig)) {
    const auto p = h < rig.parents.size() && rig.parents[h] && *rig.parents[h] < n ? rig.parents[h] : std::nullopt;
    const Quat parent_change = p ? accumulated[*p] : anim::identity_quat();
    accumulated[h] = adjustment[h] * parent_change;
    const Quat k = anim::matrix_rotation(model[h]);
    // Conjugation by the bind rotation moves the change into the bone's frame. A bone with no
    // adjustment has the same change as its parent, so t is the identity and its rotation stays at
    // bind.
    const Quat t = anim::normalised(glm::inverse(k) * glm::inverse(parent_change) * accumulated[h] * k);
    const glm::mat3 turn = glm::mat3_cast(t);
    glm::mat4 local = bind[h];
    const glm::mat3 basis = glm::mat3(local) * turn;
    for (int c = 0; c < 3; ++c) local[c] = glm::vec4(basis[c], local[c].w);
    // Children inherit the drop through their parent, so only roots are moved.
    if (!p) local[3].y += f;
    out[h] = local;
  }
  return {0.0f, f, 0.0f, 1.0f};
}

}  // namespace brenvik::game
