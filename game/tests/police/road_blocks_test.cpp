/*
 * Checks the life of a road block: the decision to activate it when the player comes near, the
 * placing of its cars and officers, the radio announcement and the removal once the player is far
 * away. Each test builds a Blocks scene, moves the player along the x axis and calls check(),
 * which runs one step. Distances follow from the site at x = 150, so a player at -100 is 250 m
 * away.
 */
#include "brenvik/game/police/road_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "police/police_scene.hpp"

namespace brenvik::game {
namespace {

using test::PoliceScene;

struct Blocks : PoliceScene {
  std::optional<PoliceCamera> camera;
  Blocks() {
    RoadBlockSite site;
    site.id = 7;
    site.position = {150, 0, 0};
    // Item positions are in centimetres while the site and the player are in metres: 15500 and 300
    // become the post at x 155, z 3.
    site.items = {PlacedSetupItem{"CFIESTA", 15000, 0, -150, 1.5707964f, 0},
                  PlacedSetupItem{"", 15500, 0, 300, 0, 2},  // an officer post
                  SetupValue{42}};
    police.road_block_sites = {site};
  }
  // One check (the timer runs out at once).
  void check(float dt = 0.25f) { road_blocks_step(police, dt, traffic, combat, camera); }
  void player_at(float x) { police.player_pos = {x, 0, 0}; }
  // at() throws when site 7 has no entry, so run check() before using this.
  RoadBlock& block() { return police.road_blocks.at(7); }
};

TEST(RoadBlocks, ActivationByChanceRisesWithHeat) {
  struct Case {
    float heat;
    int low, high;  // activations out of 400 seeds
    std::uint8_t mode;
  };
  // The chance is the heat in percent, capped at 80. Heat 60 gives about 240 of 400 and heat 80
  // about 320; heat 95 would give about 380 without the cap, which is above its upper bound. Heat
  // 50 activates nothing.
  const Case cases[] = {{50, 0, 0, 0}, {60, 200, 280, 1}, {80, 290, 350, 5}, {95, 290, 350, 5}};
  for (const Case& c : cases) {
    int activated = 0;
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
      Blocks s;
      s.police.rng = core::XorShift64Star::seeded(seed);
      s.police.heat = c.heat;
      s.player_at(-100);  // 250 m: near, not raised
      s.check();
      if (s.block().active) {
        ++activated;
        EXPECT_EQ(s.block().mode, c.mode);
        ASSERT_EQ(s.police.events.size(), 1u);
        EXPECT_EQ(s.police.events[0], PoliceEvent(police_event::RoadBlock{7, c.mode}));
      }
    }
    EXPECT_GE(activated, c.low) << c.heat;
    EXPECT_LE(activated, c.high) << c.heat;
  }
}

TEST(RoadBlocks, OneDecisionPerTurnNear) {
  // Find a seed whose first decision at heat 60 says no.
  for (std::uint64_t seed = 1;; ++seed) {
    core::XorShift64Star rng = core::XorShift64Star::seeded(seed);
    // Repeats the decision's own draw on a separate generator: at heat 60 a value of 60 or more
    // means no. The scene then starts from the same seed and must refuse too.
    if (rng.uniform() * 100.0f >= 60.0f) {
      Blocks s;
      s.police.rng = core::XorShift64Star::seeded(seed);
      s.police.heat = 60;
      s.player_at(-100);
      s.check();
      ASSERT_FALSE(s.block().active);
      const std::uint64_t after = s.police.rng.state;
      for (int i = 0; i < 10; ++i) s.check();  // stays near: not decided again
      // An unchanged generator state shows that no further decision was drawn.
      EXPECT_EQ(s.police.rng.state, after);
      s.player_at(-200);  // 350 m: no longer near
      s.check();
      s.player_at(-100);  // back: decided again
      s.check();
      EXPECT_NE(s.police.rng.state, after);
      break;
    }
  }
}

TEST(RoadBlocks, TheForcedTableActivatesRegardlessOfHeat) {
  Blocks s;
  s.traffic.forced_road_blocks[7] = 3;
  s.police.allowed = 0;  // no spawning allowed, no heat: forced anyway
  s.player_at(-100);
  s.check();
  EXPECT_TRUE(s.block().active);
  EXPECT_EQ(s.block().mode, 3u);
}

TEST(RoadBlocks, ANormalBlockPlacesCarsAndAHeavyOneOfficersFacingThePlayer) {
  for (std::uint8_t mode : {1, 5}) {
    Blocks s;
    s.traffic.forced_road_blocks[7] = mode;
    s.player_at(10);  // 140 m: raised at once
    s.check();
    ASSERT_TRUE(s.block().spawned);
    ASSERT_EQ(s.police.units.size(), 1u);
    const PoliceUnit& unit = s.police.units[0];
    EXPECT_EQ(unit.model, "cfiesta");
    EXPECT_EQ(unit.site, 7u);
    EXPECT_EQ(unit.tactic, PoliceTactic(tactic::Blocking{}));
    // The block's car comes without a crew and does not count towards the reinforcement pool.
    EXPECT_EQ(unit.crew_count, 0u);
    EXPECT_EQ(s.police.police_pool.active, 0u);
    ASSERT_TRUE(s.car_of(unit.car));
    if (mode == 1) {
      EXPECT_TRUE(s.police.officers.empty());
      EXPECT_TRUE(s.police.switches.empty());
    } else {
      ASSERT_EQ(s.police.officers.size(), 1u);
      const OfficerOnFoot& officer = s.police.officers[0];
      EXPECT_EQ(officer.site, 7u);
      EXPECT_FALSE(officer.model);
      EXPECT_EQ(officer.post, (Vec3{155, 0, 3}));
      const ArmedNpc& npc = s.npc(officer.npc);
      // The post's own heading of 0 is replaced by the direction to the player: 145 m towards -x
      // and 3 m towards -z, a yaw of about -1.59.
      EXPECT_FLOAT_EQ(npc.body.yaw, std::atan2(10.0f - 155.0f, 0.0f - 3.0f));
      // The plain value 42 among the items is switched on by the heavy block; in mode 1 it stays
      // untouched.
      EXPECT_EQ(s.police.switches, (std::vector<SetupSwitch>{{42, 1}}));
    }
  }
}

TEST(RoadBlocks, AnnouncementsSixtySecondsApart) {
  Blocks s;
  RoadBlockSite second = s.police.road_block_sites[0];
  second.id = 8;
  second.position = {190, 0, 0};
  s.police.road_block_sites.push_back(second);
  s.traffic.forced_road_blocks[7] = 1;
  s.traffic.forced_road_blocks[8] = 1;
  s.player_at(120);  // 30 m from the first: raised and announced
  s.check();
  ASSERT_EQ(s.police.radio_out.size(), 1u);
  EXPECT_TRUE(s.police.radio_out[0].a == 1259 || s.police.radio_out[0].a == 1260);
  EXPECT_EQ(s.police.radio_out[0].kind, 0u);
  // The first site is also 20 m away now, but it has had its announcement and does not get
  // another.
  s.player_at(170);  // 20 m from the second, within the 60 s: not announced
  for (int i = 0; i < 200; ++i) s.check();  // 50 s
  EXPECT_EQ(s.police.radio_out.size(), 1u);
  EXPECT_FALSE(s.police.road_blocks.at(8).radio_said);
  // 241 checks of 0.25 s make 60.25 s since the first announcement.
  for (int i = 0; i < 41; ++i) s.check();  // past 60 s
  EXPECT_EQ(s.police.radio_out.size(), 2u);
  EXPECT_TRUE(s.police.road_blocks.at(8).radio_said);
}

TEST(RoadBlocks, TakenDownBeyond300Metres) {
  Blocks s;
  s.traffic.forced_road_blocks[7] = 5;
  s.player_at(10);
  s.check();
  ASSERT_EQ(s.police.units.size(), 1u);
  // The ids are kept because the unit and officer lists are empty after the removal.
  const CarId car = s.police.units[0].car;
  const ActorId officer = s.police.officers[0].npc;
  s.player_at(-150);  // 300 m: stays
  s.check();
  EXPECT_EQ(s.police.units.size(), 1u);
  EXPECT_TRUE(s.block().spawned);
  // The limit itself still counts as inside: 300 m keeps the block and 300.1 m removes it.
  s.player_at(-150.1f);
  s.check();
  EXPECT_TRUE(s.police.units.empty());
  EXPECT_TRUE(s.police.officers.empty());
  EXPECT_EQ(find_character(s.combat, officer), nullptr);
  EXPECT_EQ(s.car_of(car)->kept, 0);  // released to the traffic
  EXPECT_FALSE(s.block().spawned);
  EXPECT_FALSE(s.block().active);
  // The mode outlives the removal, so read it together with active.
  EXPECT_EQ(s.block().mode, 5u);
  EXPECT_EQ(s.police.switches.back(), (SetupSwitch{42, 0}));
}

}  // namespace
}  // namespace brenvik::game
