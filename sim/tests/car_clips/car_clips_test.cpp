/*
 * Checks how mocap clips are looked up by id, copied, gathered into the set of car clips and
 * sampled onto a skeleton. Specs written in memory go through the testkit's writer and the game's
 * parser first, so the lookups run on parsed libraries and not on hand-filled structs. The library
 * tests then call find_clip_slot or build_car_clips and compare names, tracks and captured
 * warnings. One fixture repeats the build on the sample disc's library. The sampling tests pose a
 * fresh humanoid from its rest pose and compare whole poses joint by joint.
 */
#include "brenvik/sim/car_clips/car_clips.hpp"

#include <gtest/gtest.h>

#include "actors_fixtures.hpp"
#include "brenvik/anim/lib/pose.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/peds/mod/clip_motion.hpp"

namespace brenvik::sim {
namespace {

using testkit::alias_entry;
using testkit::clip_entry;
using testkit::face_entry;
using testkit::MocapEntrySpec;
using testkit::MocapGroupSpec;

// Both names must be one type, so that a track map built here passes to code taking a
// game::ClipTable without conversion. A change to either one stops the build here.
static_assert(std::is_same_v<RootTrackMap, game::ClipTable>);

testkit::ClipSpec named(std::string name) {
  testkit::ClipSpec spec;
  spec.name = std::move(name);
  spec.frames = 3;
  spec.joints = {{}};
  spec.root_translation = {{0, 0, 0}, {0, 0, 10}, {0, 0, 10}};
  return spec;
}

// Aliases from `first` to first + hops, the last one a clip.
std::vector<MocapEntrySpec> chain(std::uint32_t first, int hops) {
  std::vector<MocapEntrySpec> entries;
  // chain(100, 7) gives aliases 100 to 106, each naming the next id, and the clip at 107. With 8
  // hops the clip sits at 108, one alias further than the lookup follows.
  for (int h = 0; h < hops; ++h) entries.push_back(alias_entry(first + h, static_cast<std::int32_t>(first + h + 1)));
  entries.push_back(clip_entry(first + hops, named("end of chain")));
  return entries;
}

TEST(FindClipSlot, FollowsAliasesAsTheLibraryDefinesThem) {
  struct Case {
    const char* name;
    std::vector<MocapGroupSpec> groups;
    std::uint32_t id;
    std::optional<std::string> clip;  // the found clip's name
  };
  // The cases pin down precedence as well as reach. With 10 aliased first to 20 and in a later
  // group to 30, the result is the clip at 30, so the later alias replaces the earlier one. A clip
  // stored under the id itself beats an alias to another clip, even when the alias comes first.
  const std::vector<Case> cases = {
      {"a clip", {{0, 0, {clip_entry(10, named("a"))}}}, 10, "a"},
      {"a missing id", {{0, 0, {clip_entry(10, named("a"))}}}, 11, std::nullopt},
      {"an alias to a clip of a later group",
       {{0, 0, {alias_entry(10, 20)}}, {0, 1, {clip_entry(20, named("b"))}}},
       10,
       "b"},
      {"a clip after an alias of the same id wins in the same pass",
       {{0, 0, {alias_entry(10, 20), clip_entry(10, named("direct"))}}, {0, 1, {clip_entry(20, named("b"))}}},
       10,
       "direct"},
      {"the last of two aliases decides",
       {{0, 0, {alias_entry(10, 20)}}, {0, 1, {alias_entry(10, 30), clip_entry(20, named("b")), clip_entry(30, named("c"))}}},
       10,
       "c"},
      {"a chain of 7 hops resolves", {{0, 0, chain(100, 7)}}, 100, "end of chain"},
      {"a chain of 8 hops does not", {{0, 0, chain(100, 8)}}, 100, std::nullopt},
      {"two aliases naming each other", {{0, 0, {alias_entry(10, 11), alias_entry(11, 10)}}}, 10, std::nullopt},
      {"an alias to nothing", {{0, 0, {alias_entry(10, 99)}}}, 10, std::nullopt},
      {"only face entries", {{8, 0, {face_entry(10)}}, {8, 1, {face_entry(10, 40)}}}, 10, std::nullopt},
      {"a face entry is skipped for a later clip", {{8, 0, {face_entry(10)}}, {0, 0, {clip_entry(10, named("d"))}}}, 10,
       "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const assets::MocapClips clips = test::read_mocap(c.groups);
    const ClipSlot* slot = find_clip_slot(clips, c.id);
    // A case without a clip name expects a null slot, and there is no content left to look at.
    if (!c.clip) {
      EXPECT_EQ(slot, nullptr);
      continue;
    }
    ASSERT_NE(slot, nullptr);
    // A slot's content is a variant, so the alternative is checked before std::get, which throws
    // on the wrong one.
    ASSERT_TRUE(std::holds_alternative<assets::Clip>(slot->content));
    EXPECT_EQ(std::get<assets::Clip>(slot->content).name, *c.clip);
  }
}

TEST(CloneClipSlot, CopiesTheWholeClip) {
  // 25 fps and no looping differ from the helper's defaults of 30 and true.
  testkit::ClipSpec spec = test::humanoid_clip("with events", 4, 25, false);
  spec.events = {{"OpenLeftDoor", {0.1f}, {1}}, {"InCar", {0.5f}, {1}}};
  // One key is moved off the identity. Otherwise writing the identity into the copy further down
  // would change nothing, and the check that the source kept its key would fail.
  spec.joints[3][2] = test::about_x(0.5f);
  const assets::MocapClips clips = test::read_mocap({{0, 0, {clip_entry(5, spec)}}});
  const ClipSlot* slot = find_clip_slot(clips, 5);
  ASSERT_NE(slot, nullptr);
  assets::Clip copy = clone_clip_slot(*slot);
  const auto& source = std::get<assets::Clip>(slot->content);
  EXPECT_EQ(copy.name, source.name);
  EXPECT_EQ(copy.frames, 4u);
  EXPECT_EQ(copy.fps, 25u);
  EXPECT_EQ(copy.flags, source.flags);
  ASSERT_EQ(copy.events.size(), 2u);
  EXPECT_EQ(copy.events[1].payload, source.events[1].payload);
  EXPECT_EQ(copy.joints[3].rotations, source.joints[3].rotations);
  // Changing the copy must leave the library's slot alone: a key and the event list are altered in
  // the copy and then read again from the source.
  copy.joints[3].rotations[2] = anim::identity_quat();
  copy.events.clear();
  EXPECT_NE(source.joints[3].rotations[2], anim::identity_quat());
  EXPECT_EQ(source.events.size(), 2u);
}

// Keeps the order of the records and any repeats, so comparing the result with a list also checks
// the order of the warnings and that none comes twice.
std::vector<std::string> car_clip_warnings(const core::log::CaptureSink& sink) {
  std::vector<std::string> lines;
  for (const auto& r : sink.records())
    if (r.target == "brenvik_sim::car_clips" && r.level == core::log::Level::warn) lines.push_back(r.text);
  return lines;
}

TEST(BuildCarClips, AnEmptyLibraryWarnsForEachOfThe22Ids) {
  // The sink is not passed to the build, so it has to exist before the call whose warnings it
  // captures.
  core::log::CaptureSink sink;
  const CarClips clips = build_car_clips({});
  EXPECT_TRUE(clips.clips.empty());
  EXPECT_TRUE(clips.tracks.empty());
  std::vector<std::string> expected;
  // The expected lines follow car_clip_ids, which makes the order of that list part of what is
  // checked.
  for (std::uint32_t id : car_clip_ids) expected.push_back(fmt::format("car clips: no mocap clip {}", id));
  EXPECT_EQ(expected.size(), 22u);
  EXPECT_EQ(car_clip_warnings(sink), expected);
  EXPECT_TRUE(clone_car_clips(clips).empty());
}

TEST(BuildCarClips, KeepsTheResolvedIdsWithTheirTracksAndCopies) {
  testkit::ClipSpec entry = test::humanoid_clip("entry", 11, 30, false);
  for (auto& t : entry.root_translation) t = {-10, 0, 0};
  // The root keys are steps from frame to frame, in centimetres. With the first one zero, ten
  // steps of -10 remain, which add up to -100 cm, the -1 m expected at the track's end.
  entry.root_translation[0] = {0, 0, 0};
  const assets::MocapClips library = test::read_mocap({
      {0, 0, {clip_entry(1977, entry), alias_entry(1986, 1977), alias_entry(1990, 5555)}},
      {8, 0, {face_entry(3080)}},
      {0, 1, {clip_entry(2005, test::humanoid_clip("pose", 2)), clip_entry(42, named("not a car clip"))}},
  });
  core::log::CaptureSink sink;
  const CarClips clips = build_car_clips(library);
  std::vector<std::uint32_t> kept;
  // Walking car_clip_ids instead of the map gives the kept ids in a fixed order, whatever order
  // the map iterates in.
  for (std::uint32_t id : car_clip_ids)
    if (clips.tracks.contains(id)) kept.push_back(id);
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{1977, 1986, 2005}));
  EXPECT_EQ(clips.clips.size(), 3u);
  // 22 ids less the 3 kept leave 19 warnings. Clip 42 is in the library but not among the ids, so
  // it is neither kept nor warned about.
  EXPECT_EQ(car_clip_warnings(sink).size(), 19u);
  EXPECT_TRUE(sink.contains("car clips: no mocap clip 1990"));  // an alias to nothing
  EXPECT_TRUE(sink.contains("car clips: no mocap clip 3080"));  // only a face entry
  EXPECT_EQ(clips.clips.at(1986).name, "entry");
  const game::CarClipTrack& track = clips.tracks.at(1986);
  // The track carries the id that was asked for, 1986, although its motion and clip name come from
  // 1977.
  EXPECT_EQ(track.clip_id, 1986u);
  EXPECT_NEAR(track.samples.back().x, -1.0f, 1e-5f);  // ten frames of 10 cm to the left
  // Eleven frames span ten intervals, so the duration is 10/30 s and not 11/30 s.
  EXPECT_NEAR(track.duration, 10.0f / 30.0f, 1e-6f);

  RootTrackMap copy = clone_car_clips(clips);
  EXPECT_EQ(copy.size(), 3u);
  // One track is emptied and another erased in the copy; the original must still have both.
  copy.at(1977).samples.clear();
  copy.erase(2005);
  EXPECT_FALSE(clips.tracks.at(1977).samples.empty());
  EXPECT_TRUE(clips.tracks.contains(2005));
}

class SampleCarClips : public test::SampleDisc {};

TEST_F(SampleCarClips, TheSampleDiscHoldsTheCarClipsThePedestriansAndPoliceUse) {
  core::log::CaptureSink sink;
  const CarClips clips = build_car_clips(mocap());
  std::vector<std::string> missing;
  // These ids stand in the order in which the build reports them. The 10 missing and the 12 kept
  // below make up the 22 car clip ids, so a change to the disc or to the id list has to be carried
  // into both lists.
  for (std::uint32_t id : {1990, 1987, 1998, 3080, 2002, 2003, 2004, 1992, 714, 753})
    missing.push_back(fmt::format("car clips: no mocap clip {}", id));
  EXPECT_EQ(car_clip_warnings(sink), missing);
  std::vector<std::uint32_t> kept;
  for (std::uint32_t id : car_clip_ids)
    if (clips.clips.contains(id)) kept.push_back(id);
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{1977, 1970, 1986, 1985, 2005, 2006, 752, 751, 2060, 2062, 2075, 2076}));
  EXPECT_EQ(clips.tracks.size(), 12u);
  // The arrest that the shared world times lasts 6.6 s.
  EXPECT_NEAR(clips.tracks.at(2075).duration, 6.6f, 1e-5f);
  // The alias plays the entry clip.
  EXPECT_EQ(clips.clips.at(1986).name, clips.clips.at(1977).name);
  for (const auto& [id, track] : clips.tracks) {
    EXPECT_EQ(track.clip_id, id);
    EXPECT_GT(track.duration, 0.0f) << id;
  }
}

// The humanoid and a pose of it from its rest pose.
struct Humanoid {
  // The skeleton must stay declared before the pose: members are initialised in declaration order,
  // and the pose's initialiser reads the skeleton.
  anim::Skeleton skeleton = anim::skeleton_from_matrices(test::humanoid_joint_list());
  anim::Pose pose = anim::rest_pose(skeleton);
};

void expect_poses_near(const anim::Pose& a, const anim::Pose& b) {
  // A failed ASSERT leaves only this helper, not the calling test; it keeps the loop from indexing
  // past the shorter pose.
  ASSERT_EQ(a.rotations.size(), b.rotations.size());
  for (std::size_t j = 0; j < a.rotations.size(); ++j) {
    SCOPED_TRACE(j);
    const anim::Quat p = a.rotations[j], q = b.rotations[j];
    // q and -q are the same rotation, so the dot product is compared by its absolute value. The
    // dot is the cosine of half the angle between the two, and 1e-5 below 1 allows about half a
    // degree.
    EXPECT_NEAR(std::fabs(p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::length(a.translations[j] - b.translations[j]), 0.0f, 1e-3f);
  }
}

ClipMap clips_of(std::initializer_list<std::pair<std::uint32_t, testkit::ClipSpec>> specs) {
  ClipMap map;
  // emplace keeps the first clip when an id is given twice.
  for (const auto& [id, spec] : specs) map.emplace(id, test::read_clip(spec));
  return map;
}

TEST(SampleModelClip, MirroredOnASymmetricPoseAndClipEqualsPlain) {
  testkit::ClipSpec spec = test::humanoid_clip("symmetric", 2);
  // A turn about x is unchanged by a left-right mirror, and both hips get the same keys, so
  // swapping the sides changes nothing either.
  for (const char* joint : {"lhip", "rhip"}) spec.joints[test::humanoid_index(joint)] = {test::about_x(0.4f), test::about_x(0.6f)};
  spec.joints[test::humanoid_index("chest")] = {test::about_x(0.2f), test::about_x(0.2f)};
  // The sideways 30 would change sign in a mirror, so the two poses could not match if the root's
  // translation were applied.
  spec.root_translation = {{30, 5, 20}, {30, 5, 20}};
  const ClipMap clips = clips_of({{2005, spec}});
  Humanoid plain, mirrored;
  ASSERT_TRUE(sample_model_clip(clips, plain.skeleton, 2005, 0.0f, true, 1.0f, false, plain.pose));
  ASSERT_TRUE(sample_model_clip(clips, mirrored.skeleton, 2005, 0.0f, true, 1.0f, true, mirrored.pose));
  expect_poses_near(plain.pose, mirrored.pose);
  // The root's translation is left out: it keeps its rest.
  EXPECT_EQ(plain.pose.translations[0], plain.skeleton.joints[0].rest_translation);
  // Two poses left at rest would also be equal; this shows that the clip was really applied.
  EXPECT_NE(plain.pose.rotations[test::humanoid_index("lhip")], anim::identity_quat());
}

TEST(SampleModelClip, MirroredPlaysTheClipOnTheOtherSide) {
  testkit::ClipSpec left = test::humanoid_clip("left hip", 1), right = test::humanoid_clip("right hip", 1);
  // Each clip turns one hip by the same angle, so clip 1 mirrored must give the pose of clip 2
  // played plainly. If the mirror flag had no effect, the turn would stay on the left hip and both
  // hips would differ.
  left.joints[test::humanoid_index("lhip")] = {test::about_x(0.7f)};
  right.joints[test::humanoid_index("rhip")] = {test::about_x(0.7f)};
  const ClipMap clips = clips_of({{1, left}, {2, right}});
  Humanoid mirrored, plain;
  ASSERT_TRUE(sample_model_clip(clips, mirrored.skeleton, 1, 0.0f, false, 1.0f, true, mirrored.pose));
  ASSERT_TRUE(sample_model_clip(clips, plain.skeleton, 2, 0.0f, false, 1.0f, false, plain.pose));
  expect_poses_near(mirrored.pose, plain.pose);
}

TEST(SampleModelClip, AMissingIdLeavesThePoseUntouched) {
  Humanoid h;
  // Values away from the rest pose, so that a failed call which reset the pose to rest would be
  // noticed too.
  h.pose.rotations[3] = anim::Quat(0.0f, 1.0f, 0.0f, 0.0f);
  h.pose.translations[5] = anim::Vec3(1, 2, 3);
  const anim::Pose before = h.pose;
  const ClipMap clips = clips_of({{1, test::humanoid_clip("one", 2)}});
  // The null pointer stands for an empty map. Id 2005 is thus looked up once among other clips and
  // once among none, and the pose is compared exactly both times.
  for (const ClipMap* map : {&clips, static_cast<const ClipMap*>(nullptr)}) {
    const ClipMap empty;
    EXPECT_FALSE(sample_model_clip(map ? *map : empty, h.skeleton, 2005, 0.0f, true, 1.0f, true, h.pose));
    EXPECT_EQ(h.pose.rotations, before.rotations);
    EXPECT_EQ(h.pose.translations, before.translations);
  }
}

}  // namespace
}  // namespace brenvik::sim
