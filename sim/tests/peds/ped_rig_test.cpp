/*
 * Builds pedestrian rigs from a sample library, a block database and a mesh skeleton, and checks
 * the clips, poses and hit capsules that come out. The fixture's helpers load these inputs or take
 * one clip away, so each test can show what a single missing piece changes. Warnings are part of
 * the result: a capture sink must exist before the rig is prepared, and its records are read
 * afterwards. The last test needs no sample files and runs on a hand-made skeleton.
 */
#include "brenvik/sim/peds/ped_rig.hpp"

#include <gtest/gtest.h>

#include "actors_fixtures.hpp"
#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/player/anim/player_rig.hpp"
#include "brenvik/sim/peds/ped_actor.hpp"
#include "brenvik/sim/peds/police_models.hpp"
#include "brenvik/testkit/anim/ped_blocks.hpp"

namespace brenvik::sim {
namespace {

class SampleRigs : public test::SampleDisc {
 protected:
  // Returns a copy of the first skeleton with this name. Without a match the test is marked as
  // failed and an empty skeleton is returned, so the caller still has a value.
  static assets::ActorSkeleton mesh(std::string_view path, std::string_view name) {
    auto bytes = assets::read_patched_file(fs(), path);
    EXPECT_TRUE(bytes) << bytes.error().full();
    auto actor = assets::load_actor(*bytes);
    EXPECT_TRUE(actor) << actor.error().full();
    for (auto& skeleton : actor->skeletons)
      if (skeleton.name == name) return skeleton;
    ADD_FAILURE() << "no mesh " << name;
    return {};
  }
  static assets::BlockDb blockdb() {
    auto bytes = assets::read_patched_file(fs(), "animation/global/blockdb.bin");
    EXPECT_TRUE(bytes) << bytes.error().full();
    auto db = assets::parse_blockdb(*bytes);
    EXPECT_TRUE(db) << db.error().full();
    return *db;
  }
  // Shared ownership lets several rigs hold one set of car clips, as the generic male and female
  // do below.
  static std::shared_ptr<const CarClips> car_clips(const assets::MocapClips& clips) {
    return std::make_shared<const CarClips>(build_car_clips(clips));
  }
  // The sample library without the clip of `id`.
  static assets::MocapClips mocap_without(std::uint32_t id) {
    // The removal works on a copy, so the other tests still find the clip. Each group is searched,
    // and all entries with the id go.
    assets::MocapClips clips = mocap();
    for (auto& group : clips) std::erase_if(group.entries, [&](const ClipSlot& slot) { return slot.id == id; });
    return clips;
  }
  static std::vector<std::string> warnings(const core::log::CaptureSink& sink) {
    std::vector<std::string> out;
    // Records from other log targets are left out, so that unrelated messages cannot break an
    // exact comparison.
    for (const auto& r : sink.records())
      if (r.target == "brenvik_sim::peds") out.push_back(r.text);
    return out;
  }
};

// A list that is empty or has several clips gives "?", so comparing the name also checks that
// there is exactly one clip.
std::string name_of(const LocomotionClips& clips) { return clips.size() == 1 ? clips[0].clip.name : "?"; }

TEST_F(SampleRigs, TheGenericRigsHaveEveryClipListPoseAndCapsule) {
  const auto shared = car_clips(mocap());
  // The female stands at 0.93 of the male height: 0.95 * 0.93 is 0.8835.
  for (const auto& [path, name, height] : {std::tuple{generic_male_path, generic_male_mesh, 0.95f},
                                           std::tuple{generic_female_path, generic_female_mesh, 0.95f * 0.93f}}) {
    SCOPED_TRACE(path);
    core::log::CaptureSink sink;
    const PedRig rig = prepare_ped_model(mocap(), blockdb(), mesh(path, name), shared);
    EXPECT_EQ(warnings(sink), std::vector<std::string>{});
    EXPECT_EQ(rig.skeleton.joints.size(), testkit::humanoid_joints().size());
    EXPECT_EQ(name_of(rig.walks), "walk_loop");
    ASSERT_EQ(rig.walks.size(), 1u);
    // 4.5 cm a frame at 30 frames a second over a cycle of 32 frames.
    EXPECT_TRUE(rig.walks[0].moves);
    // 1.35 m a second for 32 / 30 of a second makes 1.44 m a cycle.
    EXPECT_NEAR(rig.walks[0].travel, 1.35f * 32 / 30, 1e-4f);
    ASSERT_TRUE(rig.run_clip);
    EXPECT_EQ(rig.run_clip->clip.name, "run_loop");
    // The run covers 4.2 m a second for 20 / 30 of a second, so 2.8 m.
    EXPECT_NEAR(rig.run_clip->travel, 4.2f * 20 / 30, 1e-4f);
    std::vector<std::string> idles;
    for (const auto& list : rig.idles) idles.push_back(name_of(list));
    // The order matters as well as the names, since the lists are told apart only by their index.
    EXPECT_EQ(idles, (std::vector<std::string>{"idle_stand", "idle_look", "idle_yawn", "idle_fist"}));
    EXPECT_EQ(name_of(rig.hands_up), "hands_up");
    EXPECT_EQ(name_of(rig.dives[0]), "dive_right");
    EXPECT_EQ(name_of(rig.dives[1]), "dive_left");
    EXPECT_EQ(name_of(rig.falls), "fall_back");
    EXPECT_EQ(name_of(rig.downs), "down_loop");
    std::vector<std::string> deaths;
    for (const auto& d : rig.deaths) deaths.push_back(d.clip.name);
    EXPECT_EQ(deaths, (std::vector<std::string>{"death_back", "death_front", "death_slump", "death_spin"}));
    // Deaths, like getting up below, must not carry the body along the ground as the walk and run
    // do.
    for (const auto& d : rig.deaths) EXPECT_FALSE(d.moves);
    ASSERT_TRUE(rig.get_up_clip);
    EXPECT_EQ(rig.get_up_clip->clip.name, "get_up");
    EXPECT_FALSE(rig.get_up_clip->moves);
    // This compares pointers: the rig has to keep the set it was given, not a copy of it.
    EXPECT_EQ(rig.car_clips, shared);
    EXPECT_NEAR(rig.root_height, height, 1e-6f);
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(rig.side_matrices[side].size(), rig.skeleton.joints.size());
      ASSERT_TRUE(rig.hit_capsules[side]);
      // Metres: the body stands within 2 m of the feet.
      EXPECT_GT(rig.hit_capsules[side]->radius, 0.5f);
      EXPECT_LT(rig.hit_capsules[side]->radius, 2.0f);
    }
    // Side 1 is the mirror of side 0: the left wrist stands where the right one stood, x negated.
    const auto l = *anim::joint_index_by_name(rig.skeleton, "lwrist");
    const auto r = *anim::joint_index_by_name(rig.skeleton, "rwrist");
    // Column 3 of a glm matrix holds the translation, so these are the two wrist positions.
    const glm::vec3 right0(rig.side_matrices[0][r][3]), left1(rig.side_matrices[1][l][3]);
    EXPECT_NEAR(left1.x, -right0.x, 1e-2f);
    EXPECT_NEAR(left1.y, right0.y, 1e-2f);
    EXPECT_NEAR(left1.z, right0.z, 1e-2f);
    // The reference pose lowers the arms from the rest pose's level shoulders.
    EXPECT_LT(rig.side_matrices[0][l][3].y, rig.skeleton.joints[0].rest_translation.y + 25);
  }
}

TEST_F(SampleRigs, WithoutTheCarPoseClipTheRaisedPlayerSetUpIsTheReference) {
  const assets::ActorSkeleton male = mesh(generic_male_path, generic_male_mesh);
  // The clip is missing both from the library and from the car clips built out of it, so the rig
  // cannot find it by either way.
  const assets::MocapClips library = mocap_without(reference_pose_clip);
  const PedRig rig = prepare_ped_model(library, blockdb(), male, car_clips(library));
  EXPECT_FALSE(rig.car_clips->clips.contains(reference_pose_clip));
  // The player set-up's own matrices, computed apart.
  game::PlayerRig player;
  for (const auto& j : rig.skeleton.joints) {
    player.names.push_back(j.name);
    player.parents.push_back(j.parent);
    // The expected pose starts from the same names, parents and rest transforms as the rig, so any
    // difference must come from the preparation itself.
    player.bind_matrices.push_back(anim::compose(j.rest_translation, j.rest_rotation, j.rest_scale));
  }
  std::vector<glm::mat4> locals, expected;
  game::player_anim_setup(player, locals);
  game::player_bone_matrices(player, locals, locals.size(), expected);
  // Both sides are held against the same matrices: this fallback pose is not mirrored for side 1,
  // unlike the pose from the clip.
  for (int side = 0; side < 2; ++side) {
    ASSERT_EQ(rig.side_matrices[side].size(), expected.size());
    // Matrices count in centimetres, so the raise of 95 matches a root height of 0.95 m. Only
    // joint 0 is raised; the loop after it starts at 1 and expects the others to be exactly equal.
    EXPECT_NEAR(rig.side_matrices[side][0][3].y, expected[0][3].y + 95.0f, 1e-4f);  // the root raised
    for (std::size_t j = 1; j < expected.size(); ++j) EXPECT_EQ(rig.side_matrices[side][j], expected[j]) << j;
    EXPECT_TRUE(rig.hit_capsules[side]);
  }
  // A rig without car clips at all poses the same way.
  const PedRig bare = prepare_ped_model(library, blockdb(), male, nullptr);
  EXPECT_EQ(bare.side_matrices[0], rig.side_matrices[0]);
}

TEST_F(SampleRigs, MissingClipsLeaveTheirListsEmpty) {
  const assets::ActorSkeleton male = mesh(generic_male_path, generic_male_mesh);
  // Taking out one clip must not disturb the others: all four deaths are still found.
  const assets::MocapClips no_get_up = mocap_without(get_up_clip_id);
  const PedRig without_get_up = prepare_ped_model(no_get_up, blockdb(), male, car_clips(no_get_up));
  EXPECT_FALSE(without_get_up.get_up_clip);
  EXPECT_EQ(without_get_up.deaths.size(), 4u);

  // A block database whose running clip answers no query.
  auto blocks = testkit::sample_ped_blocks();
  // Only the running entry is changed, so the walk must still be found and exactly one warning
  // must name Run.
  blocks[1].gait = 9;
  const auto db = *assets::parse_blockdb(testkit::write_blockdb(testkit::ped_block_database(blocks)));
  core::log::CaptureSink sink;
  const PedRig without_run = prepare_ped_model(mocap(), db, male, car_clips(mocap()));
  EXPECT_FALSE(without_run.run_clip);
  EXPECT_EQ(name_of(without_run.walks), "walk_loop");
  EXPECT_EQ(warnings(sink), std::vector<std::string>{"peds: no clip for Run"});

  // Without a sternum there is no hitbox skeleton, so no capsules.
  assets::ActorSkeleton no_sternum = male;
  // Renaming the joint keeps the joint count and the parents as they were, so only the lookup by
  // name can fail.
  for (auto& j : no_sternum.joints)
    if (j.name == "sternum") j.name = "breastbone";
  const PedRig uncapsuled = prepare_ped_model(mocap(), blockdb(), no_sternum, car_clips(mocap()));
  EXPECT_FALSE(uncapsuled.hit_capsules[0]);
  EXPECT_FALSE(uncapsuled.hit_capsules[1]);
}

TEST_F(SampleRigs, TheOfficersAreToldApartAndReadWithTheirProfiles) {
  std::vector<game::PedModel> models;
  // The order fixes the indices used below: 0 and 2 are the generic bodies, 1 and 3 the officers.
  for (const char* path : {"cast/genericmale.bnt", "cast/cop3.bnt", "cast/genericfemale.bnt", "cast/cop10_female.bnt"}) {
    const auto model = load_actor_record(fs(), path);
    ASSERT_TRUE(model) << model.error().full();
    models.push_back(*model);
  }
  EXPECT_EQ(std::tuple(models[1].health, models[1].flags), std::tuple(3, 0x27));
  EXPECT_EQ(std::tuple(models[3].health, models[3].flags), std::tuple(1, 0x27));
  EXPECT_TRUE(models[2].woman);
  EXPECT_TRUE(models[3].woman);
  // Each index lands in one of the two lists, and both keep the order in which the indices were
  // given.
  const PedModelSplit split = police_model_indices({0, 1, 2, 3}, models);
  EXPECT_EQ(split.police, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(split.civilians, (std::vector<std::uint64_t>{0, 2}));
  // The generic bodies carry their body-part records.
  EXPECT_FALSE(load_actor_body(fs(), "cast/genericmale.bnt").parts.empty());
}

TEST(PrepareRig, ASkeletonWhoseJointsAllHaveParentsHasRootHeight1) {
  anim::ModelJointList list = test::humanoid_joint_list();
  list.joints[0].parent = 20;  // the pelvis under the right toes: a cycle, no root
  // An empty library, an empty database and no car clips still give a rig, with one matrix per
  // joint. The height falls back to 1 because no joint is without a parent.
  const PedRig rig = prepare_ped_model({}, {}, list, nullptr);
  EXPECT_EQ(rig.root_height, 1.0f);
  EXPECT_EQ(rig.side_matrices[0].size(), list.joints.size());
  // The same skeleton with its root intact gives 0.95, which shows that the 1 above came from the
  // cycle and not from the missing clips. The clip lists simply stay empty.
  const PedRig rooted = prepare_ped_model({}, {}, test::humanoid_joint_list(), nullptr);
  EXPECT_NEAR(rooted.root_height, 0.95f, 1e-6f);
  EXPECT_TRUE(rooted.walks.empty());
  EXPECT_FALSE(rooted.get_up_clip);
}

}  // namespace
}  // namespace brenvik::sim
