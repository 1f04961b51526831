#pragma once
// Skeletons and clips for the animation tests: the testkit's humanoid as a model joint list,
// and clips written in the archive's float-key form and read back by the clip reader.

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/anim/lib/skeleton.hpp"
#include "brenvik/assets/anim/clip.hpp"
#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/anim/clip_writer.hpp"

namespace brenvik::anim::test {

inline assets::ActorJoint joint_record(const char* name, std::optional<std::uint32_t> parent, Vec3 t,
                                       Quat r = identity_quat()) {
  assets::ActorJoint joint;
  joint.name = name;
  joint.parent = parent;
  const Mat4 m = compose(t, r, Vec3(1.0f));
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) joint.matrix[c * 4 + k] = m[c][k];  // stored rows are the columns
  return joint;
}

inline ModelJointList humanoid_joint_list() {
  ModelJointList list;
  list.name = "generic_man";
  for (const auto& j : testkit::humanoid_joints())
    list.joints.push_back(joint_record(j.name, j.parent < 0 ? std::nullopt : std::optional<std::uint32_t>(j.parent),
                                       Vec3(j.x, j.y, j.z)));
  return list;
}

inline assets::Clip read_clip(const testkit::ClipSpec& spec) {
  const auto bytes = testkit::write_clip(spec);
  auto clip = assets::parse_clip(bytes, spec.float_keys);
  EXPECT_TRUE(clip.has_value());
  return *clip;
}

inline testkit::Quat spec_quat(Quat q) { return {q.x, q.y, q.z, q.w}; }

inline void expect_quat_near(Quat a, Quat b, float tol = 1e-5f) {
  // q and -q are the same rotation.
  const float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
  EXPECT_NEAR(d, 1.0f, tol) << "(" << a.x << "," << a.y << "," << a.z << "," << a.w << ") vs (" << b.x << ","
                            << b.y << "," << b.z << "," << b.w << ")";
}

inline void expect_vec_near(Vec3 a, Vec3 b, float tol = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace brenvik::anim::test
