// Sampling the sample disc's walk loop on its generic male: keys at key times, nlerp between,
// the loop's wrap, and the mirror, which for this symmetric gait equals half a cycle later.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "anim_fixtures.hpp"
#include "brenvik/anim/lib/clip_tools.hpp"
#include "brenvik/anim/lib/mirror.hpp"
#include "brenvik/anim/lib/sample.hpp"
#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::anim {
namespace {

using test::expect_quat_near;

struct SampleDisc {
  Skeleton skeleton;
  assets::Clip walk;
};

const SampleDisc& sample_disc() {
  // Declared before the disc so that it is destroyed after it; being static, the directory and the
  // loaded data are set up once and shared by all tests in the process.
  static testkit::TempDir dir;
  static const SampleDisc disc = [] {
    const std::string command =
        std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + (dir / "sample.iso").string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The exit code means something only after a normal exit, so WIFEXITED is tested first; a
    // generator killed by a signal fails here as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto image = assets::open_disc(dir / "sample.iso");
    EXPECT_TRUE(image) << image.error().full();
    auto fs = assets::build_asset_fs(std::move(*image), {});
    EXPECT_TRUE(fs) << fs.error().full();
    SampleDisc out;
    auto bytes = assets::read_patched_file(*fs, "cast/genericmale.bnt");
    EXPECT_TRUE(bytes) << bytes.error().full();
    auto actor = assets::load_actor(*bytes);
    EXPECT_TRUE(actor && !actor->skeletons.empty());
    out.skeleton = skeleton_from_matrices(actor->skeletons.front());
    auto clips = assets::memo_mocap_clips(*fs);
    EXPECT_TRUE(clips) << clips.error().full();
    // There is no early exit, so the last clip named walk_loop wins. It is copied because the
    // result outlives the file system and bytes local to this lambda. If none matches, walk stays
    // empty and the 32-frame assertion in the first test fails.
    for (const auto& group : **clips)
      for (const auto& entry : group.entries)
        if (const auto* clip = std::get_if<assets::Clip>(&entry.content); clip && clip->name == "walk_loop")
          out.walk = *clip;
    return out;
  }();
  return disc;
}

Pose sampled(float time, bool wrap = true) {
  const auto& disc = sample_disc();
  Pose pose = rest_pose(disc.skeleton);
  // Full weight replaces the rest rotations with the sampled ones, while RootMode::Off leaves the
  // root translation at rest, so callers can compare joint rotations alone.
  sample_clip(disc.walk, disc.skeleton, time, wrap, RootMode::Off, 1.0f, pose);
  return pose;
}

TEST(SampleDiscWalk, KeysAtKeyTimesAndNlerpBetween) {
  const auto& disc = sample_disc();
  ASSERT_EQ(disc.walk.frames, 32u);
  // Equal joint counts let an index found in the skeleton also address the clip's tracks.
  ASSERT_EQ(disc.walk.joints.size(), disc.skeleton.joints.size());
  const auto lhip = *joint_index_by_name(disc.skeleton, "lhip");
  // A child joint gets its rest rotation times the key, so comparing with the bare key relies on
  // lhip having an identity rest rotation.
  for (const std::uint32_t f : {0u, 5u, 31u})
    expect_quat_near(sampled(static_cast<float>(f) / 30.0f).rotations[lhip], disc.walk.joints[lhip].rotations[f]);
  const auto& keys = disc.walk.joints[lhip].rotations;
  expect_quat_near(sampled(5.25f / 30.0f).rotations[lhip], nlerp(keys[5], keys[6], 0.25f));
  // The last frame leads back to the first.
  expect_quat_near(sampled(31.5f / 30.0f).rotations[lhip], nlerp(keys[31], keys[0], 0.5f));
}

TEST(SampleDiscWalk, TheLoopWrapsAndAHeldClipStopsAtItsLastFrame) {
  const auto& disc = sample_disc();
  const auto lhip = *joint_index_by_name(disc.skeleton, "lhip");
  const float period = 32.0f / 30.0f;
  // 0.3 s is frame 9 at 30 frames per second; two periods later is frame 73, and 73 - 64 is 9
  // again. The period counts 32 frames, not 31, because the step from the last key back to the
  // first takes a frame too.
  expect_quat_near(sampled(0.3f + 2 * period).rotations[lhip], sampled(0.3f).rotations[lhip]);
  // 5 s would be frame 150; without wrapping it is held at key 31.
  expect_quat_near(sampled(5.0f, false).rotations[lhip], disc.walk.joints[lhip].rotations[31]);
}

TEST(SampleDiscWalk, TheMirroredGaitIsHalfACycleLater) {
  const auto& disc = sample_disc();
  // Frame 4 plus half of the 32-frame cycle is frame 20. The mirrored pose must match it under the
  // same joint names, so the left hip now carries what the right hip did; chest covers a joint on
  // the centre line, which has no partner to swap with.
  Pose mirrored = sampled(4.0f / 30.0f);
  mirror_pose(disc.skeleton, mirrored);
  const Pose later = sampled(20.0f / 30.0f);
  for (const char* name : {"lhip", "rhip", "lshoulder", "rshoulder", "chest"}) {
    SCOPED_TRACE(name);
    const auto j = *joint_index_by_name(disc.skeleton, name);
    expect_quat_near(mirrored.rotations[j], later.rotations[j], 1e-4f);
  }
}

TEST(SampleDiscWalk, TheRootBobsTwoCentimetresOverAndUnderItsRestHeight) {
  const auto& disc = sample_disc();
  const auto root = *root_joint(disc.skeleton);
  const float rest = disc.skeleton.joints[root].rest_translation.y;
  float lowest = INFINITY, highest = -INFINITY;
  for (std::uint32_t f = 0; f < 32; ++f) {
    Pose pose = rest_pose(disc.skeleton);
    sample_clip(disc.walk, disc.skeleton, static_cast<float>(f) / 30.0f, true, RootMode::HeightOnly, 1.0f, pose);
    // Exact comparison is intended: HeightOnly must leave x and z untouched, not merely close to
    // rest.
    EXPECT_EQ(pose.translations[root].x, disc.skeleton.joints[root].rest_translation.x);
    EXPECT_EQ(pose.translations[root].z, disc.skeleton.joints[root].rest_translation.z);
    lowest = std::min(lowest, pose.translations[root].y - rest);
    highest = std::max(highest, pose.translations[root].y - rest);
  }
  EXPECT_NEAR(lowest, -2.0f, 1e-4f);
  EXPECT_NEAR(highest, 2.0f, 1e-4f);
  // In place the travel is gone and the bob is the same.
  const assets::Clip in_place = clip_in_place(disc.walk);
  Pose pose = rest_pose(disc.skeleton);
  // Full mode is used here because it also applies the clip's x and z, so travel left in the clip
  // would show up in the pose; HeightOnly would hide it. Frame 8 is a top of the bob, 2 above
  // rest.
  sample_clip(in_place, disc.skeleton, 8.0f / 30.0f, true, RootMode::Full, 1.0f, pose);
  EXPECT_NEAR(pose.translations[root].y - rest, 2.0f, 1e-4f);
  EXPECT_NEAR(pose.translations[root].z - disc.skeleton.joints[root].rest_translation.z,
              in_place.root_translation[8].z, 1e-4f);
  for (const auto& t : in_place.root_translation) EXPECT_NEAR(t.z, 0.0f, 1e-3f);
}

}  // namespace
}  // namespace brenvik::anim
