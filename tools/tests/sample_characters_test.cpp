// The sample disc's characters and clips read back through the game's own readers.
#include <cctype>
#include <string>

#include "brenvik/assets/anim/blockdb.hpp"
#include "brenvik/assets/anim/clip_events.hpp"
#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "brenvik/assets/traffic/car_grid.hpp"
#include "sample_disc.hpp"

namespace {

namespace assets = brenvik::assets;

// The suite shares one disc through the base class's static members; each test parses its own copy
// of the files it needs.
class SampleCharacters : public brenvik::tools_test::SampleDisc {};

TEST_F(SampleCharacters, GenericMaleAndFemaleHaveTheirBodySkeletons) {
  for (const auto& [path, skeleton] : {std::pair{"cast/genericmale.bnt", "GENERICMALE_BODY_HI"},
                                       std::pair{"cast/genericfemale.bnt", "GENERICFEMALE_BODY_HI"}}) {
    SCOPED_TRACE(path);
    const auto actor = assets::load_actor(file(path));
    ASSERT_TRUE(actor) << actor.error().full();
    ASSERT_EQ(actor->skeletons.size(), 1u);
    EXPECT_EQ(actor->skeletons[0].name, skeleton);
    EXPECT_GT(actor->skeletons[0].joints.size(), 16u);
    ASSERT_EQ(actor->soft_meshes.size(), 1u);
    // With no parts at all, at(0) throws and the test fails, where plain indexing would be
    // undefined.
    EXPECT_FALSE(actor->soft_meshes[0].parts.at(0).triangles.empty());
    EXPECT_TRUE(actor->blod_data);
  }
}

TEST_F(SampleCharacters, MocapHoldsLoopsAndCarClipsWithTheirEvents) {
  const auto clips = assets::parse_mocap(file("cast/mocap.bin"));
  ASSERT_TRUE(clips) << clips.error().full();
  // Gives the first entry with this id in archive order, or null when there is none. The pointer
  // leads into `clips`, so it is valid only while that lives.
  const auto find = [&](std::uint32_t id) -> const assets::MocapEntry* {
    for (const auto& group : *clips)
      for (const auto& entry : group.entries)
        if (entry.id == id) return &entry;
    return nullptr;
  };
  for (std::uint32_t id : {1u, 2u, 3u}) {
    const auto* entry = find(id);
    ASSERT_NE(entry, nullptr) << id;
    // std::get throws when the entry holds an alias, so these three ids must be clips in their own
    // right.
    const auto& clip = std::get<assets::Clip>(entry->content);
    EXPECT_TRUE(assets::clip_loops(clip));
    EXPECT_EQ(clip.joints.size(), 21u);
  }
  const auto& walk = std::get<assets::Clip>(find(1)->content);
  // The walk must have a foot phase at 0.1, and it must differ from the one at 0.6; a clip that
  // stayed in one phase throughout would fail.
  EXPECT_TRUE(assets::clip_foot_phase(walk, 0.1f));
  EXPECT_NE(assets::clip_foot_phase(walk, 0.1f), assets::clip_foot_phase(walk, 0.6f));

  const auto& entry = std::get<assets::Clip>(find(1977)->content);
  const auto& exit = std::get<assets::Clip>(find(1970)->content);
  std::vector<std::string> entry_events, exit_events;
  // Names are collected in stored order and compared as whole lists, so a missing, extra or
  // swapped event fails. Getting in and getting out differ only in the middle event.
  for (const auto& e : entry.events) entry_events.push_back(assets::clip_event_name(e));
  for (const auto& e : exit.events) exit_events.push_back(assets::clip_event_name(e));
  EXPECT_EQ(entry_events, (std::vector<std::string>{"OpenLeftDoor", "InCar", "CloseLeftDoor"}));
  EXPECT_EQ(exit_events, (std::vector<std::string>{"OpenLeftDoor", "OutCar", "CloseLeftDoor"}));
  // Entry 1986 has no motion of its own: it holds an alias that leads to clip 1977, the one
  // checked above.
  EXPECT_EQ(std::get<assets::ClipAlias>(find(1986)->content).target, 1977);
}


TEST_F(SampleCharacters, TwoPoliceOfficersTheFirstWithAProfile) {
  for (const auto& [path, skeleton, profile] : {std::tuple{"cast/cop3.bnt", "COP3_BODY_HI", true},
                                                std::tuple{"cast/cop10_female.bnt", "COP10_FEMALE_BODY_HI", false}}) {
    SCOPED_TRACE(path);
    const auto actor = assets::load_actor(file(path));
    ASSERT_TRUE(actor) << actor.error().full();
    ASSERT_EQ(actor->skeletons.size(), 1u);
    EXPECT_EQ(actor->skeletons[0].name, skeleton);
    // Compares presence with the expected flag, so the second officer fails if a profile turns up
    // where none belongs.
    EXPECT_EQ(actor->ai_profile.has_value(), profile);
    if (profile) {
      ASSERT_EQ(actor->ai_profile->size(), 16u);
      EXPECT_EQ((*actor->ai_profile)[5], 3);  // health
    }
  }
}

// The police pick their officers from these seven models; each has its body on the disc.
TEST_F(SampleCharacters, EveryOfficerModelThePoliceSendOutIsOnTheDisc) {
  for (const char* name : {"cop1", "cop2", "cop5", "cop6", "cop8_female", "cop9_female", "cop12_female"}) {
    SCOPED_TRACE(name);
    const auto actor = assets::load_actor(file(std::string("cast/") + name + ".bnt"));
    ASSERT_TRUE(actor) << actor.error().full();
    ASSERT_EQ(actor->skeletons.size(), 1u);
    std::string skeleton = std::string(name) + "_BODY_HI";
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. Digits and underscores pass through unchanged: "cop8_female_BODY_HI" becomes
    // "COP8_FEMALE_BODY_HI".
    for (char& c : skeleton) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(actor->skeletons[0].name, skeleton);
    ASSERT_EQ(actor->soft_meshes.size(), 1u);
  }
}

TEST_F(SampleCharacters, TheCivilianGridNamesTheGenericModels) {
  const auto grid = assets::parse_cargrid(file("cast/civiliangrid.txt"));
  ASSERT_TRUE(grid) << grid.error().full();
  EXPECT_EQ(grid->width, 36u);
  EXPECT_EQ(grid->height, 22u);
  ASSERT_EQ(grid->clusters.size(), 2u);
  // The entries are compared as a list, so the male model must come first.
  EXPECT_EQ(grid->clusters[0].entries,
            (std::vector<assets::GridClusterEntry>{assets::GridClusterModel{"genericmale"},
                                                   assets::GridClusterModel{"genericfemale"}}));
  // Goes through both clusters, not just the first, and passes over entries that are not models. A
  // model name is the file name without folder or extension, so "genericmale" must exist as
  // "cast/genericmale.bnt".
  for (const auto& cluster : grid->clusters)
    for (const auto& entry : cluster.entries)
      if (const auto* model = std::get_if<assets::GridClusterModel>(&entry)) {
        EXPECT_TRUE(assets::read_disc_file(disc().ee, "cast/" + model->name + ".bnt")) << model->name;
      }
}

TEST_F(SampleCharacters, TheBlockDatabaseNamesOnlyClipsOfTheMocapArchive) {
  const auto db = assets::parse_blockdb(file("animation/global/blockdb.bin"));
  ASSERT_TRUE(db) << db.error().full();
  const auto clips = assets::parse_mocap(file("cast/mocap.bin"));
  ASSERT_TRUE(clips) << clips.error().full();
  std::size_t named = 0;
  // A slot covers the ids from start up to, but not including, start + count, and each is looked
  // up directly as a mocap id. A slot with start 5 and count 3 would name 5, 6 and 7; one with
  // count 0 names nothing.
  for (const auto& slot : db->slots)
    for (std::uint32_t k = slot.start; k < slot.start + slot.count; ++k) {
      ++named;
      bool found = false;
      // The id alone is not enough here: the entry must hold a real clip, so an alias does not
      // satisfy a descriptor.
      for (const auto& group : *clips)
        for (const auto& entry : group.entries) found |= entry.id == k && std::holds_alternative<assets::Clip>(entry.content);
      EXPECT_TRUE(found) << "descriptor " << k;
    }
  // The fixed total keeps an empty database from passing. An id named by two slots would count
  // twice.
  EXPECT_EQ(named, 11u);
  // The clips of getting up, dying, the car pose and the arrests are there too.
  for (std::uint32_t id : {1984u, 759u, 760u, 769u, 770u, 2005u, 2006u, 1985u, 752u, 751u, 2060u, 2062u, 2075u, 2076u}) {
    bool found = false;
    // Here the id is enough, so an alias is accepted as well as a clip.
    for (const auto& group : *clips)
      for (const auto& entry : group.entries) found |= entry.id == id;
    EXPECT_TRUE(found) << id;
  }
}

}  // namespace
