/*
 * Mirrors a pose left to right by reflecting model-space matrices in x. Each joint takes the
 * reflected matrix of its partner, found by name, times a correction derived from the rest pose;
 * the results are then made parent-relative again. Partners and corrections sit in a table built
 * on the skeleton's first use and kept, so names, parents and rest values must be final before
 * that.
 */
#include "brenvik/anim/lib/mirror.hpp"

#include <glm/matrix.hpp>

namespace brenvik::anim {

// Whole words are tested before single letters, or "leftArm" would become "reftArm". Any other
// name starting with l or r is changed too: "lowerneck" gives "rowerneck", and when no joint has
// that name the table pairs the joint with itself.
std::string mirrored_name(std::string_view name) {
  auto swap = [&](std::size_t cut, std::string_view with) { return std::string(with) + std::string(name.substr(cut)); };
  if (name.empty()) return std::string();
  if (name.size() >= 4 && name.starts_with("Left")) return swap(4, "Right");
  if (name.size() >= 5 && name.starts_with("Right")) return swap(5, "Left");
  if (name.starts_with("left")) return swap(4, "right");
  if (name.size() >= 5 && name.starts_with("right")) return swap(5, "left");
  switch (name[0]) {
    case 'l': return swap(1, "r");
    case 'r': return swap(1, "l");
    case 'L': return swap(1, "R");
    case 'R': return swap(1, "L");
    default: return std::string(name);
  }
}

namespace {

const Mat4 reflect_x(glm::vec4(-1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1));

}  // namespace

MirrorTable build_mirror_table(const Skeleton& skeleton) {
  const std::size_t n = skeleton.joints.size();
  MirrorTable table;
  table.mirror_index.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto partner = joint_index_by_name(skeleton, mirrored_name(skeleton.joints[i].name));
    table.mirror_index[i] = partner.value_or(static_cast<std::uint32_t>(i));
  }
  std::vector<Mat4> rest;
  model_space_matrices(rest_pose(skeleton), skeleton, Mat4(1.0f), rest);
  table.correction.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    table.correction[i] = glm::inverse(rest[table.mirror_index[i]]) * reflect_x * rest[i];
  return table;
}

const MirrorTable& mirror_table(const Skeleton& skeleton) {
  LazyMirror& lazy = *skeleton.mirror;
  // Threads that arrive during the first build wait for it, and later calls only read the table.
  std::call_once(lazy.once, [&] { lazy.table = build_mirror_table(skeleton); });
  return lazy.table;
}

void mirror_pose(const Skeleton& skeleton, Pose& pose) {
  const std::size_t n = skeleton.joints.size();
  if (pose.rotations.size() != n || pose.translations.size() != n) return;
  const MirrorTable& table = mirror_table(skeleton);
  std::vector<Mat4> model;
  model_space_matrices(pose, skeleton, Mat4(1.0f), model);
  std::vector<Mat4> mirrored(n);
  for (std::size_t i = 0; i < n; ++i) mirrored[i] = reflect_x * model[table.mirror_index[i]] * table.correction[i];
  for (std::size_t j = 0; j < n; ++j) {
    const auto& parent = skeleton.joints[j].parent;
    // The parent's mirrored matrix is used, not its original one. Overwriting the pose in this
    // loop is fine because the model matrices were taken beforehand. The scale found by decompose
    // is dropped.
    const Mat4 local = parent && *parent < n ? glm::inverse(mirrored[*parent]) * mirrored[j] : mirrored[j];
    const Decomposed d = decompose(local);
    pose.rotations[j] = d.rotation;
    pose.translations[j] = d.translation;
  }
}

}  // namespace brenvik::anim
