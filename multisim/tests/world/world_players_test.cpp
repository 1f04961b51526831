/*
 * Checks how a world keeps the motions its players send and gives their positions back in a chosen
 * frame. `set_player_state` takes a motion and the origin of the frame it was sent in, then stores
 * it as sent together with a copy in world metres; `member_positions_in_frame` later turns the
 * copies of a group's members into another frame. A motion that is not finite or lies too far out
 * is refused, counted and warned about at a limited rate. The tests share two worlds, one with
 * floating frames and one with a single frame, so the fixture has to empty them before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "brenvik/core/log.hpp"
#include "brenvik/multisim/world.hpp"
#include "world_discs.hpp"

namespace brenvik::multisim {
namespace {

using test::open_disc_fs;
using test::sample_disc_image;

// A world of floating frames, or of the single frame when `plain`.
MultisimWorld world_of(bool plain) {
  WorldOptions options;
  // With the police on, the plain disc would start a thread to load road blocks, which these tests
  // have no use for.
  options.police_on = false;
  auto world = build_multisim_world(open_disc_fs(plain ? test::sample_plain_disc_image() : sample_disc_image()), options);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning a
  // world cannot do.
  EXPECT_TRUE(world) << world.error().full();
  EXPECT_EQ(floating_frames_on(*world), !plain);
  return std::move(*world);
}

// Built on first use and then kept for the whole run, since reading a disc for each test would be
// slow. Whatever a test changes stays until `SetUp` clears it.
MultisimWorld& floating_world() {
  static MultisimWorld world = world_of(false);
  return world;
}
MultisimWorld& plain_world() {
  static MultisimWorld world = world_of(true);
  return world;
}

PlayerMotion walking_at(Vec3 position) {
  PlayerMotion motion;
  motion.player_id = 999;  // the world writes its own
  motion.position = position;
  motion.velocity = {1, 0, 0};
  return motion;
}

std::size_t refusal_lines(const core::log::CaptureSink& sink) {
  const auto texts = sink.texts();
  return std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("motion refused") != std::string::npos; });
}

class WorldPlayers : public testing::Test {
 protected:
  // Resets both worlds, whichever the test uses. The clock goes back to 0, so the time of the last
  // warning must go too; one left over from an earlier test would no longer fit it.
  void SetUp() override {
    for (MultisimWorld* w : {&floating_world(), &plain_world()}) {
      w->player_table.clear();
      w->grouping.groups.clear();
      w->clock = 0;
      w->refusal_warned_at.reset();
      w->refused_motions = 0;
    }
  }
};

TEST_F(WorldPlayers, AStateIsStoredWithItsOriginAndItsCopyInWorldMetres) {
  MultisimWorld& world = floating_world();
  PlayerMotion motion = walking_at({10, 1.5f, -20});
  motion.has_camera = true;
  motion.camera_position = {5, 2, 5};
  motion.camera_direction = {0, 0, 1};
  motion.has_look = true;
  motion.look = {1, 0, 0};
  // World metres are the sent position plus the origin in x and z: 10 + 2048 = 2058 and -20 - 4096
  // = -4116, with y left alone. The camera's position moves likewise, to 2053 and -4091.
  set_player_state(world, 7, motion, {2048, -4096});

  const WorldPlayer& player = world.player_table.at(7);
  EXPECT_EQ(player.state_origin, (FrameOrigin{2048, -4096}));
  EXPECT_EQ(player.client_state.player_id, 7u);
  EXPECT_EQ(player.client_state.position, (Vec3{10, 1.5f, -20}));
  EXPECT_EQ(player.world_state.player_id, 7u);
  EXPECT_EQ(player.world_state.position, (Vec3{2058, 1.5f, -4116}));
  EXPECT_EQ(player.world_state.camera_position, (Vec3{2053, 2, -4091}));
  // Directions and speeds are not positions.
  EXPECT_EQ(player.world_state.camera_direction, (Vec3{0, 0, 1}));
  EXPECT_EQ(player.world_state.look, (Vec3{1, 0, 0}));
  EXPECT_EQ(player.world_state.velocity, (Vec3{1, 0, 0}));

  // A new state replaces the motion and its origin.
  set_player_state(world, 7, walking_at({1, 0, 1}), {0, 0});
  EXPECT_EQ(world.player_table.at(7).state_origin, (FrameOrigin{0, 0}));
  EXPECT_EQ(world.player_table.at(7).world_state.position, (Vec3{1, 0, 1}));
  // The second motion had no camera, and nothing of the first one's camera is carried over.
  EXPECT_FALSE(world.player_table.at(7).world_state.has_camera);
}

TEST_F(WorldPlayers, WithoutFloatingFramesTheWorldCopyIsTheState) {
  MultisimWorld& world = plain_world();
  // The origin given here is ignored: in a single frame, the sent position already is the world
  // position.
  set_player_state(world, 3, walking_at({10000, 0, 10000}), {2048, 2048});
  EXPECT_EQ(world.player_table.at(3).world_state.position, (Vec3{10000, 0, 10000}));
}

TEST_F(WorldPlayers, ARefusedMotionKeepsTheLastOneAndIsWarnedAtMostOnceASecond) {
  core::log::CaptureSink sink;
  MultisimWorld& world = floating_world();
  set_player_state(world, 5, walking_at({100, 0, 100}), {0, 0});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  // One motion for each way to be refused: a position that is not a number, one too far out, an
  // infinite velocity, and a camera too far out although the player's own position is fine.
  std::vector<PlayerMotion> refused;
  refused.push_back(walking_at({nan, 0, 0}));
  refused.push_back(walking_at({0, 0, 4e7f}));  // beyond 2^25 m
  refused.push_back(walking_at({0, 0, 0}));
  refused.back().velocity = {inf, 0, 0};
  refused.push_back(walking_at({0, 0, 0}));
  refused.back().has_camera = true;
  refused.back().camera_position = {-4e7f, 0, 0};
  for (const PlayerMotion& motion : refused) {
    set_player_state(world, 5, motion, {0, 0});
    EXPECT_EQ(world.player_table.at(5).client_state.position, (Vec3{100, 0, 100}));
    EXPECT_EQ(world.player_table.at(5).world_state.position, (Vec3{100, 0, 100}));
  }
  // A player whose first motion is refused gets no record.
  set_player_state(world, 6, refused[0], {0, 0});
  EXPECT_FALSE(world.player_table.contains(6));
  // Four refusals for player 5 and one for player 6. The clock stood still meanwhile, so they
  // share one warning.
  EXPECT_EQ(world.refused_motions, 5u);
  EXPECT_EQ(refusal_lines(sink), 1u);

  world.clock += 0.5;
  set_player_state(world, 5, refused[0], {0, 0});
  EXPECT_EQ(refusal_lines(sink), 1u);
  // Now a full second has passed since the first warning, and that is enough for the next one.
  // Refusals between warnings are still counted: 5 + 2 = 7.
  world.clock += 0.5;
  set_player_state(world, 5, refused[0], {0, 0});
  EXPECT_EQ(refusal_lines(sink), 2u);
  EXPECT_EQ(world.refused_motions, 7u);

  // The wire's farthest positions, about 21,475 km, pass.
  set_player_state(world, 5, walking_at({2.1475e7f, 0, -2.1475e7f}), {0, 0});
  EXPECT_EQ(world.player_table.at(5).client_state.position, (Vec3{2.1475e7f, 0, -2.1475e7f}));
}

TEST_F(WorldPlayers, MemberPositionsAreTheGroupsPlayersInTheAskedFrame) {
  MultisimWorld& world = floating_world();
  set_player_state(world, 1, walking_at({100, 2, 100}), {0, 0});
  set_player_state(world, 2, walking_at({-10, 0, 5}), {2048, 0});
  // The last number of each group is its id, 7 and 8, by which the calls below ask for it.
  world.grouping.groups = {BubbleGroup{{1, 2, 3}, 0, 0, 0, 0, 7}, BubbleGroup{{4}, 0, 0, 0, 0, 8}};

  // Member 3 is known to the grouping but has no record: left out.
  EXPECT_EQ(member_positions_in_frame(world, 7, {2048, 0}), (std::vector<Vec3>{{100 - 2048, 2, 100}, {-10, 0, 5}}));
  // Player 2 stands at (2038, 0, 5) in world metres, as -10 + 2048 = 2038. Taking away the frame's
  // z of -2048 gives 2053, and 2148 for player 1. The results follow the member order.
  EXPECT_EQ(member_positions_in_frame(world, 7, {0, -2048}), (std::vector<Vec3>{{100, 2, 2148}, {2038, 0, 2053}}));
  EXPECT_TRUE(member_positions_in_frame(world, 8, {0, 0}).empty());   // no member has a record
  EXPECT_TRUE(member_positions_in_frame(world, 9, {0, 0}).empty());   // not a group
  // Removes the record only; the group still lists the player, who is then left out like member 3.
  remove_player(world, 1);
  EXPECT_EQ(member_positions_in_frame(world, 7, {2048, 0}), (std::vector<Vec3>{{-10, 0, 5}}));
  remove_player(world, 1);  // an unknown id changes nothing
  EXPECT_EQ(world.player_table.size(), 1u);
}

TEST_F(WorldPlayers, WithoutFloatingFramesMemberPositionsIgnoreTheFrame) {
  MultisimWorld& world = plain_world();
  set_player_state(world, 1, walking_at({100, 2, 100}), {0, 0});
  world.grouping.groups = {BubbleGroup{{1}, 0, 0, 0, 0, 4}};
  // Both frames must give the same answer, the second with an origin that would shift the position
  // if it were used.
  for (const FrameOrigin frame : {FrameOrigin{0, 0}, FrameOrigin{4096, -2048}})
    EXPECT_EQ(member_positions_in_frame(world, 4, frame), (std::vector<Vec3>{{100, 2, 100}}));
}

}  // namespace
}  // namespace brenvik::multisim
