// The sample disc's characters and clips read back through the game's own readers.
#include <string>

#include "brenvik/assets/anim/clip_events.hpp"
#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/bnt/mocap.hpp"
#include "sample_disc.hpp"

namespace {

namespace assets = brenvik::assets;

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
    EXPECT_FALSE(actor->soft_meshes[0].parts.at(0).triangles.empty());
    EXPECT_TRUE(actor->blod_data);
  }
}

TEST_F(SampleCharacters, MocapHoldsLoopsAndCarClipsWithTheirEvents) {
  const auto clips = assets::parse_mocap(file("cast/mocap.bin"));
  ASSERT_TRUE(clips) << clips.error().full();
  const auto find = [&](std::uint32_t id) -> const assets::MocapEntry* {
    for (const auto& group : *clips)
      for (const auto& entry : group.entries)
        if (entry.id == id) return &entry;
    return nullptr;
  };
  for (std::uint32_t id : {1u, 2u, 3u}) {
    const auto* entry = find(id);
    ASSERT_NE(entry, nullptr) << id;
    const auto& clip = std::get<assets::Clip>(entry->content);
    EXPECT_TRUE(assets::clip_loops(clip));
    EXPECT_EQ(clip.joints.size(), 21u);
  }
  const auto& walk = std::get<assets::Clip>(find(1)->content);
  EXPECT_TRUE(assets::clip_foot_phase(walk, 0.1f));
  EXPECT_NE(assets::clip_foot_phase(walk, 0.1f), assets::clip_foot_phase(walk, 0.6f));

  const auto& entry = std::get<assets::Clip>(find(1977)->content);
  const auto& exit = std::get<assets::Clip>(find(1970)->content);
  std::vector<std::string> entry_events, exit_events;
  for (const auto& e : entry.events) entry_events.push_back(assets::clip_event_name(e));
  for (const auto& e : exit.events) exit_events.push_back(assets::clip_event_name(e));
  EXPECT_EQ(entry_events, (std::vector<std::string>{"OpenLeftDoor", "InCar", "CloseLeftDoor"}));
  EXPECT_EQ(exit_events, (std::vector<std::string>{"OpenLeftDoor", "OutCar", "CloseLeftDoor"}));
  EXPECT_EQ(std::get<assets::ClipAlias>(find(1986)->content).target, 1977);
}

}  // namespace
