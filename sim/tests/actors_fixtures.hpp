#pragma once
// Fixtures of the simulation actors' tests: the testkit's humanoid as a skeleton, clips and
// mocap archives written by the testkit and read back by the game's readers, and the sample disc
// that make-sample-disc writes.

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/anim/lib/skeleton.hpp"
#include "brenvik/assets/anim/clip.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/anim/clip_writer.hpp"
#include "brenvik/testkit/anim/mocap_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::sim::test {

inline assets::ActorJoint joint_record(const char* name, std::optional<std::uint32_t> parent, anim::Vec3 t) {
  assets::ActorJoint joint;
  joint.name = name;
  joint.parent = parent;
  const anim::Mat4 m = anim::compose(t, anim::identity_quat(), anim::Vec3(1.0f));
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) joint.matrix[c * 4 + k] = m[c][k];  // stored rows are the columns
  return joint;
}

inline anim::ModelJointList humanoid_joint_list() {
  anim::ModelJointList list;
  list.name = "generic_man";
  for (const auto& j : testkit::humanoid_joints())
    list.joints.push_back(joint_record(j.name, j.parent < 0 ? std::nullopt : std::optional<std::uint32_t>(j.parent),
                                       anim::Vec3(j.x, j.y, j.z)));
  return list;
}

inline std::size_t humanoid_index(std::string_view name) {
  const auto& joints = testkit::humanoid_joints();
  for (std::size_t i = 0; i < joints.size(); ++i)
    if (name == joints[i].name) return i;
  ADD_FAILURE() << "no joint " << name;
  return 0;
}

// A clip of the humanoid's joints: `frames` frames at `fps`, every key the identity.
inline testkit::ClipSpec humanoid_clip(std::string name, std::uint32_t frames, std::uint32_t fps = 30,
                                       bool loops = true) {
  testkit::ClipSpec spec;
  spec.name = std::move(name);
  spec.frames = frames;
  spec.fps = fps;
  spec.flags = loops ? 1 : 0;
  spec.joints.assign(testkit::humanoid_joints().size(), std::vector<testkit::Quat>(frames, {0, 0, 0, 1}));
  spec.root_translation.assign(frames, {0, 0, 0});
  spec.root_extra.assign(frames, 0.0f);
  return spec;
}

inline testkit::Quat about_x(float angle) { return {std::sin(angle / 2), 0, 0, std::cos(angle / 2)}; }

inline assets::Clip read_clip(const testkit::ClipSpec& spec) {
  const auto bytes = testkit::write_clip(spec);
  auto clip = assets::parse_clip(bytes, spec.float_keys);
  EXPECT_TRUE(clip.has_value());
  return clip ? *clip : assets::Clip{};
}

inline assets::MocapClips read_mocap(const std::vector<testkit::MocapGroupSpec>& groups) {
  auto clips = assets::parse_mocap(testkit::write_mocap(groups));
  EXPECT_TRUE(clips) << clips.error().full();
  return clips ? std::move(*clips) : assets::MocapClips{};
}

// The sample disc, written once per test binary and opened through the asset file system.
class SampleDisc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (fs_) return;
    static testkit::TempDir dir;  // removed with the disc when the program ends
    const auto iso = dir / "sample.iso";
    const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso);
    ASSERT_TRUE(written) << written.error().full();
    auto fs = testkit::open_disc_fs(iso);
    ASSERT_TRUE(fs) << fs.error().full();
    fs_ = new assets::AssetFs(std::move(*fs));
  }
  static const assets::AssetFs& fs() { return *fs_; }
  static const assets::MocapClips& mocap() {
    static const std::shared_ptr<const assets::MocapClips> clips = [] {
      auto loaded = assets::memo_mocap_clips(*fs_);
      EXPECT_TRUE(loaded) << loaded.error().full();
      return loaded ? *loaded : std::make_shared<const assets::MocapClips>();
    }();
    return *clips;
  }

 private:
  static inline assets::AssetFs* fs_ = nullptr;
};

}  // namespace brenvik::sim::test
