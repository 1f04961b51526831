/*
 * Checks how a kind of pedestrian motion becomes clips and how those clips pose a skeleton. A kind
 * turns into a database query, the query into clip ids, and the ids into built clips that may be
 * measured for travel and made to run in place; posing then picks a clip by the pedestrian's id
 * and samples it. The tests follow that path with synthetic clips whose motion can be worked out
 * by hand. Root translations and joint offsets are in centimetres, travel in metres. A CaptureSink
 * is used where a test must show whether a warning was logged.
 */
#include "brenvik/sim/locomotion_clips/locomotion_clips.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "actors_fixtures.hpp"
#include "brenvik/anim/lib/clip_tools.hpp"
#include "brenvik/anim/lib/sample.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/testkit/anim/ped_blocks.hpp"

namespace brenvik::sim {
namespace {

namespace kind = game::anim_kind;
using game::IdleKind;
using testkit::clip_entry;

anim::Skeleton humanoid() { return anim::skeleton_from_matrices(test::humanoid_joint_list()); }

// The humanoid with some joints renamed (so that they are not found).
anim::Skeleton humanoid_renaming(std::initializer_list<std::pair<const char*, const char*>> names) {
  // The names change before the skeleton is built and the order of the joints stays, so
  // humanoid_index still gives the right places and only lookups by name fail.
  auto list = test::humanoid_joint_list();
  for (auto& joint : list.joints)
    for (const auto& [from, to] : names)
      if (joint.name == from) joint.name = to;
  return anim::skeleton_from_matrices(list);
}

// Holds for turns about x alone, where q.x = sin(a / 2) and q.w = cos(a / 2): a turn of 0.3 has
// sin 0.15 and cos 0.15, and twice the arctangent gives 0.3 back.
float angle_x(anim::Quat q) { return 2.0f * std::atan2(q.x, q.w); }

// One kind with the query it must send. Only the criteria that differ from the common starting
// values are listed, so an empty list means that the row alone sets the query apart.
struct QueryCase {
  PedClipKind kind;
  std::uint8_t gait;
  std::uint8_t row;
  std::vector<std::pair<std::size_t, std::int32_t>> changes;  // criteria that differ from the start
};

TEST(PedKindQuery, EachKindSendsItsQuery) {
  // Criterion 0 of the walking kinds is twice the gait plus one: gait 0 gives 1, gait 1 gives 3,
  // and gait 255 gives 511, which no longer fits the gait's own 8 bits. Cower and HandsUp send the
  // same query, and so do Stand and Flatten.
  const std::vector<QueryCase> cases = {
      {kind::Walk{}, 0, 0, {{0, 1}}},
      {kind::Run{}, 1, 0, {{0, 3}}},
      {kind::StepAside{}, 0, 0, {{0, 1}}},
      {kind::Walk{}, 255, 0, {{0, 511}}},
      {kind::Idle{IdleKind::Stand}, 0, 0, {}},
      {kind::Idle{IdleKind::Look}, 0, 32, {{9, 7}}},
      {kind::Idle{IdleKind::Yawn}, 0, 32, {{9, 4}}},
      {kind::Idle{IdleKind::Fist}, 0, 32, {{9, 6}}},
      {kind::Cower{}, 0, 20, {}},
      {kind::HandsUp{}, 0, 20, {}},
      {kind::Dive{false}, 0, 32, {{9, 42}}},
      {kind::Dive{true}, 0, 32, {{9, 41}}},
      {kind::Flatten{}, 0, 0, {}},
      {kind::Fall{}, 0, 18, {{9, 50}}},
      {kind::Down{}, 0, 6, {{4, 5}}},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(game::debug_text(c.kind));
    const auto query = ped_kind_query(c.kind, c.gait);
    ASSERT_TRUE(query);
    // The values that a query starts from; criteria not set here are zero. The whole array is
    // compared, so a kind that also changes a criterion it should leave alone fails too.
    std::array<std::int32_t, 16> expected{};
    expected[1] = 11;
    expected[4] = 1;
    expected[6] = 100;
    expected[9] = 100;
    for (const auto& [criterion, value] : c.changes) expected[criterion] = value;
    EXPECT_EQ(query->values, expected);
    EXPECT_EQ(query->heading(), 0.0f);
    EXPECT_EQ(query->row, c.row);
    EXPECT_EQ(query->slot, 0);
  }
  // These kinds have no query at all, which differs from a query that finds nothing. Both end in
  // an empty clip list and a warning further down.
  for (const PedClipKind& none : {PedClipKind{kind::GetUp{}}, PedClipKind{kind::Dead{}}, PedClipKind{kind::CarClip{2005}}})
    EXPECT_FALSE(ped_kind_query(none, 0)) << game::debug_text(none);
}

// A block database that gives each kind its own clips, and a library holding one clip per id.
struct KindLibrary {
  // The numbers are the clip id, the row, then criteria 0, 4 and 9, matching the queries above:
  // {23, 32, 0, 1, 7} is what Look asks for, and {30, 6, 0, 5} what Down asks for. Criteria left
  // out take the spec's defaults.
  std::vector<testkit::PedBlockSpec> blocks = {
      {20, 0, 1}, {21, 0, 3}, {22, 0, 0},
      {23, 32, 0, 1, 7}, {24, 32, 0, 1, 4}, {25, 32, 0, 1, 6}, {26, 32, 0, 1, 42}, {27, 32, 0, 1, 41},
      {28, 20}, {29, 18}, {30, 6, 0, 5},
  };
  // Members are initialised in the order they are declared, and this one reads blocks, so it must
  // stay below it.
  assets::BlockDb db = *assets::parse_blockdb(testkit::write_blockdb(testkit::ped_block_database(blocks)));
  assets::MocapClips mocap = [] {
    std::vector<testkit::MocapEntrySpec> entries;
    // The ids match those of the blocks, so an id the database finds is also in the library. The
    // clip's name carries the id, which lets a test tell which clip came back.
    for (std::uint32_t id = 20; id <= 30; ++id) {
      testkit::ClipSpec clip = test::humanoid_clip("clip " + std::to_string(id), 8);
      for (auto& t : clip.root_translation) t = {0, 0, 5};  // 5 cm a frame: 1.5 m/s
      entries.push_back(clip_entry(id, clip));
    }
    return test::read_mocap({{0, 0, entries}});
  }();
  anim::Skeleton skeleton = humanoid();
};

std::vector<std::string> names(const LocomotionClips& clips) {
  std::vector<std::string> out;
  for (const auto& c : clips) out.push_back(c.clip.name);
  return out;
}

TEST(PedKindClips, EachKindGetsTheClipsItsQueryFinds) {
  const KindLibrary lib;
  // HandsUp and Cower share clip 28 because their queries are the same. The other kinds here have
  // a clip of their own.
  const std::vector<std::pair<PedClipKind, std::uint32_t>> cases = {
      {kind::Walk{}, 20},  {kind::Idle{IdleKind::Stand}, 22}, {kind::Idle{IdleKind::Look}, 23},
      {kind::Idle{IdleKind::Yawn}, 24}, {kind::Idle{IdleKind::Fist}, 25}, {kind::Dive{false}, 26},
      {kind::Dive{true}, 27}, {kind::HandsUp{}, 28}, {kind::Cower{}, 28}, {kind::Fall{}, 29}, {kind::Down{}, 30},
  };
  core::log::CaptureSink sink;
  for (const auto& [k, id] : cases) {
    SCOPED_TRACE(game::debug_text(k));
    const LocomotionClips clips = ped_kind_clips(lib.db, lib.mocap, lib.skeleton, k, 0);
    EXPECT_EQ(names(clips), std::vector<std::string>{"clip " + std::to_string(id)});
    const bool gait = std::holds_alternative<kind::Walk>(k);
    EXPECT_EQ(clips.at(0).moves, gait);
    // Every clip in the library has the same root motion, 8 frames of 5 cm or 0.4 m. Only the
    // gaits are measured, so the other kinds report no travel although their clips have some.
    EXPECT_NEAR(clips.at(0).travel, gait ? 1.5f * 8 / 30 : 0.0f, 1e-5f);
  }
  const LocomotionClips run = ped_kind_clips(lib.db, lib.mocap, lib.skeleton, kind::Run{}, 1);
  EXPECT_EQ(names(run), std::vector<std::string>{"clip 21"});
  EXPECT_TRUE(run.at(0).moves);
  EXPECT_TRUE(sink.texts().empty());
}

TEST(PedKindClips, AKindWithoutClipsWarnsWithItsDebugForm) {
  const KindLibrary lib;
  const assets::BlockDb empty = *assets::parse_blockdb(testkit::write_blockdb(testkit::ped_block_database({})));
  struct Case {
    const assets::BlockDb* db;
    PedClipKind kind;
    const char* line;
  };
  // Two ways to end without clips: with the full database the kind has no query, and with the
  // empty one the query finds no block. Both must give the same form of warning. CarClip prints
  // its fields, so the line tells which clip was asked for.
  const std::vector<Case> cases = {
      {&lib.db, kind::CarClip{5, false, false}, "peds: no clip for CarClip { clip: 5, mirror: false, limp: false }"},
      {&lib.db, kind::CarClip{2005, true, true}, "peds: no clip for CarClip { clip: 2005, mirror: true, limp: true }"},
      {&lib.db, kind::GetUp{}, "peds: no clip for GetUp"},
      {&lib.db, kind::Dead{}, "peds: no clip for Dead"},
      {&empty, kind::Walk{}, "peds: no clip for Walk"},
      {&empty, kind::Idle{IdleKind::Yawn}, "peds: no clip for Idle(Yawn)"},
      {&empty, kind::Dive{true}, "peds: no clip for Dive { left: true }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new sink for each case, so the count of one record covers this case's call alone.
    core::log::CaptureSink sink;
    EXPECT_TRUE(ped_kind_clips(*c.db, lib.mocap, lib.skeleton, c.kind, 0).empty());
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "brenvik_sim::peds");
    EXPECT_EQ(records[0].level, core::log::Level::warn);
    EXPECT_EQ(records[0].text, c.line);
  }
}

TEST(BuildLocomotionClips, SkipsIdsTheLibraryLacksAndCopiesThePlainOnes) {
  const KindLibrary lib;
  // Id 99 is not in the library and is dropped without a warning. The order and the repeated 24
  // must survive, so a position in the result need not match the position in the ids.
  const std::vector<std::uint32_t> ids = {24, 99, 20, 24};
  core::log::CaptureSink sink;
  const LocomotionClips plain = build_locomotion_clips(ids, lib.mocap, lib.skeleton, false);
  EXPECT_EQ(names(plain), (std::vector<std::string>{"clip 24", "clip 20", "clip 24"}));
  for (const auto& c : plain) {
    EXPECT_FALSE(c.moves);
    EXPECT_EQ(c.travel, 0.0f);
    EXPECT_EQ(c.clip.root_translation.at(3).z, 5.0f);  // not made in place
  }
  // With the last argument true, each clip is measured and its forward root motion removed. The
  // travel is then the remaining record of how far a cycle goes.
  const LocomotionClips analysed = build_locomotion_clips(ids, lib.mocap, lib.skeleton, true);
  ASSERT_EQ(analysed.size(), 3u);
  EXPECT_TRUE(analysed[0].moves);
  EXPECT_NEAR(analysed[0].clip.root_translation.at(3).z, 0.0f, 1e-4f);  // in place
  EXPECT_TRUE(sink.texts().empty());
}

// A looping clip of `frames` frames at 30 fps whose left leg swings back so that its ankle moves
// along -z at `speed` cm/s while the right leg is held up level with the hip: the left foot is
// the planted one throughout. The root stays on the spot.
testkit::ClipSpec planted_foot_clip(std::uint32_t frames, float speed) {
  testkit::ClipSpec clip = test::humanoid_clip("on the spot", frames);
  clip.float_keys = true;  // exact rotations
  clip.root_extra.clear();
  // The leg from hip to ankle is (0, -82, -1) cm; turned by a about x its z is -82 sin a - cos a.
  const float length = std::sqrt(82.0f * 82.0f + 1.0f), phi = std::atan2(1.0f, 82.0f);
  for (std::uint32_t f = 0; f < frames; ++f) {
    // The ankle starts 60 cm in front of the hip and moves back evenly. At 140 cm/s it ends near
    // -75.3 at frame 29, inside the leg's length of about 82; a z beyond that length would make
    // asin return NaN.
    const float z = 60.0f - speed * static_cast<float>(f) / 30.0f;
    clip.joints[test::humanoid_index("lhip")][f] = test::about_x(std::asin(-z / length) - phi);
    // At -90 degrees the leg points straight ahead, its ankle only 1 cm below the hip, so the
    // right foot is never the lower one.
    clip.joints[test::humanoid_index("rhip")][f] = test::about_x(-std::numbers::pi_v<float> / 2);
  }
  return clip;
}

testkit::ClipSpec root_moving_clip(float cm_per_frame, bool loops) {
  testkit::ClipSpec clip = test::humanoid_clip("root moving", 30, 30, loops);
  // Each entry is the step of one frame, not a position: 30 steps of 100 / 30 cm make 1 m.
  for (auto& t : clip.root_translation) t = {0, 0, cm_per_frame};
  return clip;
}

TEST(MeasureClipTravel, EachOfTheThreeSteps) {
  struct Case {
    const char* name;
    testkit::ClipSpec clip;
    anim::Skeleton skeleton;
    ClipTravel expected;
  };
  testkit::ClipSpec no_rate = root_moving_clip(100.0f / 30, true);
  no_rate.fps = 0;
  testkit::ClipSpec short_clip = test::humanoid_clip("three frames", 3, 1);
  for (auto& t : short_clip.root_translation) t = {0, 0, 5};  // 5 cm/s for 3 s
  // Measuring tries the root's travel, then the planted foot, then twice the sweep of an ankle. A
  // travel under 0.2 m is still reported but does not count as moving, as with the root's 0.15 m
  // and the small sweep's 0.116 m.
  std::vector<Case> cases;
  cases.push_back({"root 1 m a cycle", root_moving_clip(100.0f / 30, true), humanoid(), {true, 1.0f}});
  // A looping clip counts the step from its last frame back to the first, 30 steps in all; one
  // that plays once has only the 29 between its frames.
  cases.push_back({"root, not looping", root_moving_clip(100.0f / 30, false), humanoid(), {true, 29.0f / 30}});
  cases.push_back({"root at rate 0 (one frame a second)", no_rate, humanoid(), {true, 1.0f}});
  // Under 0.2 m with the feet still, the sweep decides: nothing.
  cases.push_back({"root under 0.2 m, feet still", root_moving_clip(0.5f, true), humanoid(), {false, 0.0f}});
  cases.push_back({"planted foot at 1.4 m/s", planted_foot_clip(30, 140), humanoid(), {true, 1.4f}});
  // Without a right ankle the planted foot is not measured: the left ankle sweeps 1.353 m.
  cases.push_back({"ankle sweep", planted_foot_clip(30, 140), humanoid_renaming({{"rankle", "rfoot"}}),
                   {true, 2.0f * 1.40f * 29 / 30}});
  cases.push_back({"a small sweep", planted_foot_clip(30, 6), humanoid_renaming({{"rankle", "rfoot"}}),
                   {false, 2.0f * 0.06f * 29 / 30}});
  // Without ankles, or with three frames or fewer, the root's travel stands.
  cases.push_back({"no ankles", root_moving_clip(0.5f, true),
                   humanoid_renaming({{"lankle", "lfoot"}, {"rankle", "rfoot"}}), {false, 0.15f}});
  cases.push_back({"three frames", short_clip, humanoid(), {false, 0.15f}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClipTravel travel = measure_clip_travel(test::read_clip(c.clip), c.skeleton);
    EXPECT_EQ(travel.moves, c.expected.moves);
    EXPECT_NEAR(travel.travel, c.expected.travel, 2e-3f);
  }
}

// The lowest ankle height over the frames of a clip sampled with its whole root motion.
float lowest_ankle(const assets::Clip& clip, const anim::Skeleton& skeleton) {
  anim::Pose pose = anim::rest_pose(skeleton);
  std::vector<anim::Mat4> model;
  float lowest = INFINITY;
  for (std::uint32_t f = 0; f < clip.frames; ++f) {
    // The time assumes a clip at 30 frames a second. RootMode::Full is needed because the height
    // that build_walk_clip corrects lies in the root translation, and the result is in the
    // skeleton's centimetres.
    anim::sample_clip(clip, skeleton, static_cast<float>(f) / 30, true, anim::RootMode::Full, 1.0f, pose);
    anim::model_space_matrices(pose, skeleton, anim::Mat4(1.0f), model);
    for (const char* ankle : {"lankle", "rankle"})
      lowest = std::min(lowest, model[test::humanoid_index(ankle)][3].y);
  }
  return lowest;
}

TEST(BuildWalkClip, BringsTheLowestAnkleToItsRestHeightAndKeepsTheBob) {
  const anim::Skeleton skeleton = humanoid();
  // The ankles rest 8 cm over the model's origin.
  testkit::ClipSpec crouch = test::humanoid_clip("crouch", 20);
  // The root is held 10 cm low, so the whole clip has to be raised. The second clip varies both
  // the root's height and the left hip, which puts its lowest ankle at a frame that only a search
  // over the frames finds.
  for (auto& t : crouch.root_translation) t = {0, -10, 4};
  testkit::ClipSpec bob = test::humanoid_clip("bob", 20);
  for (std::uint32_t f = 0; f < 20; ++f) {
    bob.root_translation[f] = {0, 3.0f * std::sin(static_cast<float>(f)), 4};
    bob.joints[test::humanoid_index("lhip")][f] = test::about_x(0.5f * std::sin(0.3f * static_cast<float>(f)));
  }
  for (const testkit::ClipSpec* spec : {&crouch, &bob}) {
    SCOPED_TRACE(spec->name);
    const assets::Clip clip = test::read_clip(*spec);
    const assets::Clip walk = build_walk_clip(clip, skeleton);
    EXPECT_NEAR(lowest_ankle(walk, skeleton), 8.0f, 1e-3f);
    ASSERT_EQ(walk.root_translation.size(), clip.root_translation.size());
    // One shift is applied to all frames. Correcting each frame by itself would also bring the
    // lowest ankle to 8 cm, but would flatten the bob, so the loop compares every frame with the
    // first one's shift.
    const float shift = walk.root_translation[0].y - clip.root_translation[0].y;
    for (std::size_t f = 0; f < clip.root_translation.size(); ++f) {
      EXPECT_NEAR(walk.root_translation[f].y - clip.root_translation[f].y, shift, 1e-4f);  // the bob kept
      EXPECT_NEAR(walk.root_translation[f].z, 0.0f, 1e-3f);                               // in place
    }
  }
  // Without ankles the in-place copy comes back as it is.
  const assets::Clip clip = test::read_clip(crouch);
  // Without ankles there is no height to correct, so only the forward motion is removed.
  const assets::Clip plain = build_walk_clip(clip, humanoid_renaming({{"lankle", "a"}, {"rankle", "b"}}));
  EXPECT_EQ(plain.root_translation, anim::clip_in_place(clip).root_translation);
}

// A clip whose chest turns 0.01 rad a frame: the pose's chest angle tells the time it was
// sampled at.
assets::Clip timed_clip(std::uint32_t frames, bool loops, const char* name = "timed") {
  testkit::ClipSpec spec = test::humanoid_clip(name, frames, 30, loops);
  spec.float_keys = true;  // exact rotations
  spec.root_extra.clear();
  for (std::uint32_t f = 0; f < frames; ++f)
    spec.joints[test::humanoid_index("chest")][f] = test::about_x(0.01f * static_cast<float>(f));
  return test::read_clip(spec);
}

float chest_angle_after(const LocomotionClips& list, const LocomotionClips& idles, std::uint32_t id, float time) {
  const anim::Skeleton skeleton = humanoid();
  // Each call starts from a fresh rest pose, whose chest angle is 0. A result of 0 can therefore
  // also mean that nothing was posed.
  anim::Pose pose = anim::rest_pose(skeleton);
  pose_listed_clip(list, idles, skeleton, id, time, pose);
  return angle_x(pose.rotations[test::humanoid_index("chest")]);
}

TEST(PoseListedClip, HoldsTheLastFrameOfAClipThatPlaysOnce) {
  // 31 frames at 30 a second put the last one, frame 30 with 0.30 rad, at exactly 1.0 s. Later
  // times hold it, and so does NaN, which must not reach the frame lookup as it is.
  const LocomotionClips once = {{timed_clip(31, false), false, 0.0f}};
  EXPECT_NEAR(chest_angle_after(once, {}, 0, 2.5f), 0.30f, 1e-4f);  // sampled at 1.0 s
  EXPECT_NEAR(chest_angle_after(once, {}, 0, 0.5f), 0.15f, 1e-4f);
  EXPECT_NEAR(chest_angle_after(once, {}, 0, NAN), 0.30f, 1e-4f);
  // A looping clip of 31 frames wraps after 31 frames: 2.5 s is frame 75 - 62 = 13.
  const LocomotionClips loop = {{timed_clip(31, true), false, 0.0f}};
  EXPECT_NEAR(chest_angle_after(loop, {}, 0, 2.5f), 0.13f, 1e-4f);
}

TEST(PoseListedClip, PicksTheVariantByIdAndFallsBackToTheIdle) {
  LocomotionClips list = {{timed_clip(31, false), false, 0.0f}, {timed_clip(31, false), false, 0.0f}};
  // The second variant's chest is held still, so its angle stays 0 and shows which of the two was
  // picked: id 4 mod 2 is the first, id 5 mod 2 the second.
  list[1].clip.joints[test::humanoid_index("chest")].rotations.assign(31, anim::identity_quat());
  EXPECT_NEAR(chest_angle_after(list, {}, 4, 0.2f), 0.06f, 1e-4f);
  EXPECT_NEAR(chest_angle_after(list, {}, 5, 0.2f), 0.0f, 1e-6f);
  // An empty list poses the idle: variant id mod 1 at id x 0.37 + state_time, looping.
  const LocomotionClips idles = {{timed_clip(60, true), false, 0.0f}};
  // Id 2 is sampled at 0.74 + 0.1 = 0.84 s, which is frame 25.2, so about 0.252 rad, blended
  // between two frames.
  EXPECT_NEAR(chest_angle_after({}, idles, 2, 0.1f), 0.01f * 30 * (2 * 0.37f + 0.1f), 1e-4f);
  // With no idle either the pose is left as it is.
  EXPECT_EQ(chest_angle_after({}, {}, 2, 0.1f), 0.0f);
}

TEST(PoseIdleClip, StaggersTheVariantsByTheirId) {
  const anim::Skeleton skeleton = humanoid();
  const LocomotionClips idles = {{timed_clip(60, true, "a"), false, 0.0f}, {timed_clip(60, true, "b"), false, 0.0f}};
  // Neighbouring ids are 0.37 s apart in the idle, so pedestrians with the same state time do not
  // move in step. Id 3 uses entry 3 mod 2 = 1 at 3 x 0.37 + 0.25 = 1.36 s.
  for (std::uint32_t id : {0u, 1u, 3u}) {
    anim::Pose pose = anim::rest_pose(skeleton), expected = anim::rest_pose(skeleton);
    pose_idle_clip(idles, skeleton, id, 0.25f, pose);
    anim::sample_clip(idles[id % 2].clip, skeleton, static_cast<float>(id) * 0.37f + 0.25f, true,
                      anim::RootMode::HeightOnly, 1.0f, expected);
    // Both sides sample the same clip at the same time, so the rotations must match exactly,
    // without a tolerance.
    EXPECT_EQ(pose.rotations, expected.rotations) << id;
  }
}

}  // namespace
}  // namespace brenvik::sim
