#include "brenvik/game/peds/brain/step/footway_walk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "peds/brain/step/handler_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace handler_fixtures;

PedsConfig lane_walker() {
  PedsConfig c;
  c.alt_walker = 1;
  return c;
}

TEST(WalkOnFootway, AWallBesideTheLaneLimitsTheRoomOnThatSide) {
  // The lane runs along +x at z = 0, so its side vector +S is +z; the wall stands at z = 0.8.
  std::vector<testkit::sim::FakeTriangle> t = floor_over(-100, 200).triangles();
  testkit::sim::add_wall(t, {-50, 0, 0.8f}, {150, 0, 0.8f}, 3);
  Scene scene(one_lane(), lane_walker(), testkit::sim::FakeFrameCollision(std::move(t)));
  Ped& p = scene.walker(0, 10, 1, 0.3f);  // on its side of the wall, drawn towards it
  p.home_lat = 1.0f;
  scene.run(3);
  EXPECT_NEAR(p.clearance[1], 0.4f, 1e-4);
  EXPECT_EQ(p.clearance[0], 1.1f);
  EXPECT_LE(p.home_lat, 0.4f);
  EXPECT_LE(p.lat, 0.4f + 1e-4);
  EXPECT_LT(p.pos.z, 0.45f);
}

TEST(WalkOnFootway, TwoWalkersMeetingHeadOnPassEachOther) {
  Scene scene(one_lane(), lane_walker());
  Ped& a = scene.walker(0, 40, 1, 0);
  Ped& b = scene.walker(0, 44, -1, 0);
  a.home_lat = b.home_lat = 0;
  a.walk_speed = b.walk_speed = 1.3f;
  float closest = 10;
  for (int i = 0; i < 150; ++i) {
    scene.run(1.0f / 30);
    closest = std::min(closest, peds_math::distance_2d(scene.ped(0).pos, scene.ped(1).pos));
  }
  // Each passed on its own side -dir: a (dir +1) toward -S, b (dir -1) toward +S.
  EXPECT_GT(closest, 0.6f);
  EXPECT_GT(scene.ped(0).pos.x, 44);
  EXPECT_LT(scene.ped(1).pos.x, 40);
  EXPECT_TRUE(is<activity::Walk>(scene.ped(0)) && is<activity::Walk>(scene.ped(1)));
}

TEST(WalkOnFootway, AWalkerBehindASlowerOneFollowsUnlessItIsMuchFaster) {
  for (const auto& [speed, follows] : {std::pair{1.2f, true}, std::pair{1.6f, false}}) {
    SCOPED_TRACE(speed);
    Scene scene(one_lane(), lane_walker());
    Ped& back = scene.walker(0, 20, 1, 0);
    Ped& front = scene.walker(0, 21.1f, 1, 0);
    back.home_lat = front.home_lat = 0;
    back.walk_speed = speed;
    back.vel = {speed, 0, 0};
    front.walk_speed = 1.0f;
    front.vel = {1, 0, 0};
    scene.step(0);
    if (follows) {
      EXPECT_NEAR(scene.ped(0).vel.x, 1.0f, 0.05f);
      EXPECT_EQ(scene.ped(0).lat, 0.0f);
    } else {
      EXPECT_NE(scene.ped(0).lat, 0.0f);  // it moves out to overtake
      EXPECT_LE(std::fabs(scene.ped(0).lat), 0.9f / 30 + 1e-6);  // by at most 0.9 m/s
    }
  }
}

TEST(WalkOnFootway, APlayerInFrontStopsTheWalkerThenItPassesRound) {
  Scene scene(one_lane(), lane_walker());
  Ped& p = scene.walker(0, 20, 1, 0);
  p.home_lat = 0;
  p.vel = {1.3f, 0, 0};
  p.id = PedId{3};  // patience 0.2 + 0.1 x ((id + 1) mod 4) = 0.2 s
  scene.input.own.player.presence = 1;
  scene.input.own.player.position = {20.5f, 0, 0};
  scene.step();
  EXPECT_LT(p.vel.x, 1.3f);  // the cap is 0: braking at 8 m/s^2
  const float lat0 = p.lat;
  scene.run(0.15f);
  EXPECT_EQ(p.lat, lat0);  // still waiting
  scene.run(0.3f);
  EXPECT_GT(std::fabs(p.lat), 0.05f);  // passing round
}

// Every player of a bubble is met by every walker, those far off skipped before the root: a player
// ahead within the walker's reach (3 m at a walking pace) and beside it by at most a metre holds it
// up, wherever he stands in the list of players and with a crowd of players beyond the reach.
TEST(WalkOnFootway, APlayerWithinTheReachHoldsTheWalkerUpAmongACrowdBeyondIt) {
  struct Case {
    float ahead, side;
    bool held;
  };
  for (const Case c : {Case{2.5f, 0, true}, Case{2.9f, 0.5f, true}, Case{1.2f, -0.9f, true}, Case{3.5f, 0, false},
                       Case{2.5f, 1.5f, false}}) {
    for (const bool crowd : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.ahead << " " << c.side << (crowd ? " in a crowd" : ""));
      Scene scene(one_lane(), lane_walker());
      Ped& p = scene.walker(0, 20, 1, 0);
      p.home_lat = 0;
      p.vel = {1.3f, 0, 0};
      p.id = PedId{3};
      std::vector<FocusRecord> players;
      if (crowd) {
        for (int i = 0; i < 40; ++i) {
          FocusRecord far;
          far.player.presence = 1;
          far.player.position = {27.0f + static_cast<float>(i), 0, i % 2 == 0 ? 6.5f : -6.5f};
          players.push_back(far);
        }
      }
      FocusRecord near;
      near.player.presence = 1;
      near.player.position = {20 + c.ahead, 0, c.side};
      players.insert(players.begin() + (crowd ? 20 : 0), near);
      scene.input.others = players;
      scene.step();
      EXPECT_EQ(p.block_timer > 0, c.held);
    }
  }
}

// Walkers among a crowd of players, some absent, flagged or not finite, moving each step: with
// the players ordered along x every walker ends each step as the walk over the whole list
// leaves it.
TEST(WalkOnFootway, ThePlayersOrderedAlongXLeaveTheWalkersAsTheWalkOfTheList) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(64);
  Scene filed(one_lane(), lane_walker()), plain(one_lane(), lane_walker());
  for (int i = 0; i < 24; ++i) {
    const float s = rng.uniform(2, 60), dir = i % 2 == 0 ? 1.0f : -1.0f, lat = rng.uniform(-1, 1);
    filed.walker(0, s, dir, lat).vel = plain.walker(0, s, dir, lat).vel = {1.3f * dir, 0, 0};
  }
  std::vector<FocusRecord> players(120);
  int held = 0;
  for (int step = 0; step < 90; ++step) {
    for (std::size_t k = 0; k < players.size(); ++k) {
      FocusPlayer& player = players[k].player;
      player.presence = k % 11 == 0 ? 2 : 1;
      player.player_flag = k % 13 == 0 ? 1 : 0;
      player.position = {rng.uniform(-5, 70), 0, rng.uniform(-8, 8)};
      player.velocity = {rng.uniform(-2, 2), 0, rng.uniform(-2, 2)};
      if (k % 17 == 0) player.position.x = std::numeric_limits<float>::quiet_NaN();
    }
    filed.input.others = plain.input.others = players;
    file_near_players(filed.state, filed.input.others);
    for (std::size_t i = 0; i < filed.state.peds.size(); ++i) {
      filed.step(i);
      plain.step(i);
    }
    forget_near_players(filed.state);
    for (std::size_t i = 0; i < filed.state.peds.size(); ++i) {
      const Ped& a = filed.ped(i);
      const Ped& b = plain.ped(i);
      SCOPED_TRACE(::testing::Message() << "step " << step << " walker " << i);
      ASSERT_EQ(a.pos, b.pos);
      ASSERT_EQ(a.vel, b.vel);
      ASSERT_EQ(a.lat, b.lat);
      ASSERT_EQ(a.block_timer, b.block_timer);
      held += a.block_timer > 0;
    }
  }
  EXPECT_GT(held, 100);  // the players hold walkers up
  // Once the pass is forgotten a walker walks its own list, an empty one included.
  filed.input.others = plain.input.others = {};
  for (std::size_t i = 0; i < filed.state.peds.size(); ++i) {
    filed.step(i);
    plain.step(i);
    ASSERT_EQ(filed.ped(i).pos, plain.ped(i).pos);
  }
}

// The sights' players found through the players ordered along x are those of the walk over the
// whole list, in its order.
TEST(WalkOnFootway, ThePlayersOrderedAlongXGiveTheSightsTheWalkOfTheListGives) {
  core::XorShift64Star rng = core::XorShift64Star::seeded(65);
  Scene scene(one_lane(), lane_walker());
  for (int i = 0; i < 24; ++i) scene.walker(0, rng.uniform(2, 98), i % 2 == 0 ? 1.0f : -1.0f, rng.uniform(-1, 1));
  std::vector<FocusRecord> players(90);
  int listed = 0, unknown = 0;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t k = 0; k < players.size(); ++k) {
      FocusPlayer& player = players[k].player;
      player.presence = k % 11 == 0 ? 2 : 1;
      player.player_flag = k % 13 == 0 ? 1 : 0;
      player.position = {rng.uniform(-10, 110), 0, rng.uniform(-8, 8)};
      player.velocity = {rng.uniform(-2, 2), 0, rng.uniform(-2, 2)};
      if (k % 17 == 0) player.position.x = std::numeric_limits<float>::quiet_NaN();
    }
    scene.input.own.player.presence = 1;
    scene.input.own.player.position = {rng.uniform(0, 100), 0, rng.uniform(-4, 4)};
    scene.input.others = players;
    for (std::size_t i = 0; i < scene.state.peds.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " walker " << i);
      PedSight filed, walked;
      file_near_players(scene.state, scene.input.others);
      look_at_players(scene.state, i, scene.input, filed);
      forget_near_players(scene.state);
      look_at_players(scene.state, i, scene.input, walked);
      ASSERT_EQ(filed.near_players, walked.near_players);
      ASSERT_EQ(filed.players, walked.players);
      if (walked.near_players == PedSight::players_unknown) ++unknown;
      else listed += walked.near_players;
    }
  }
  // Walkers meet players, some more than a sight lists.
  EXPECT_GT(listed, 200);
  EXPECT_GT(unknown, 20);
}

TEST(WalkOnFootway, AtALaneEndWithoutTurnsTheWalkerTurnsRound) {
  Scene scene(one_lane(), lane_walker());
  Ped& p = scene.walker(0, 99.5f, 1, 0);
  p.vel = {1.3f, 0, 0};
  scene.run(1);
  EXPECT_EQ(p.dir, -1.0f);
  EXPECT_TRUE(is<activity::Walk>(p));
}

TEST(WalkOnFootway, AtALaneEndAPlainTurnCarriesTheWalkerOnAtTheSameSide) {
  // Lane A ends at node 1 where lane B goes on along +x (its first turn, not a crossing).
  const auto cases = testkit::world::footway_cases();
  const auto graph = graph_of(cases.spec);
  const std::uint32_t a = graph->lane_of_link.at(cases.a), b = graph->lane_of_link.at(cases.b);
  ASSERT_FALSE(graph->lanes[a].end_turns.empty());
  ASSERT_EQ(graph->lanes[a].end_turns[0].to, b);
  ASSERT_FALSE(graph->lanes[a].end_turns[0].crossing);
  Scene scene(graph, lane_walker(), floor_over(-5000, 5000));
  // An odd id takes the first plain turn without a draw.
  Ped& p = scene.walker(a, graph->lanes[a].length - 0.3f, 1, 0.3f);
  p.id = PedId{9};
  p.home_lat = 0.3f;
  p.vel = {1.3f, 0, 0};
  for (int i = 0; i < 30 && p.lane == a; ++i) scene.step();
  ASSERT_EQ(p.lane, b);
  EXPECT_EQ(p.dir, 1.0f);
  EXPECT_LT(p.s, 0.5f);
  EXPECT_NEAR(p.lat, 0.3f, 1e-4);  // dir +1 on both lanes: the same side in the world
  EXPECT_TRUE(is<activity::Walk>(p));
}

TEST(WalkOnFootway, AtACrossingTheWalkerWaitsUnlessItIsFleeing) {
  const auto cases = testkit::world::footway_cases();
  const auto graph = graph_of(cases.spec);
  const std::uint32_t lane = graph->lane_of_link.at(cases.e);
  const PavementLane& e = graph->lanes[lane];
  ASSERT_FALSE(e.end_turns.empty());
  ASSERT_TRUE(e.end_turns[0].crossing);
  for (const bool fleeing : {false, true}) {
    SCOPED_TRACE(fleeing);
    PedsConfig config = lane_walker();
    Scene scene(graph, config, floor_over(-5000, 5000));
    Ped& p = scene.walker(lane, e.length - 0.3f, 1, 0);
    const Vec3 start = p.pos;
    p.vel = {1.3f * (e.points.back().x - e.points.front().x) / e.length, 0,
             1.3f * (e.points.back().z - e.points.front().z) / e.length};
    if (fleeing) {
      p.fear = 20;
      p.threat = e.points.front();
      p.state = activity::Flee{p.threat};
      p.state_time = 5;
    }
    for (int i = 0; i < 30 && (is<activity::Walk>(p) || is<activity::Flee>(p)); ++i) scene.step();
    EXPECT_EQ(is<activity::Wait>(p), !fleeing);
    EXPECT_EQ(is<activity::Cross>(p), fleeing);
    EXPECT_LT(peds_math::distance_2d(p.pos, start), 1.0f);
  }
}

TEST(WalkOnFootway, TheLateralOffsetMovesAtMost003mAStep) {
  Scene scene(one_lane(), lane_walker());
  Ped& p = scene.walker(0, 20, 1, 0);
  p.home_lat = 1.0f;
  float last = p.lat;
  for (int i = 0; i < 60; ++i) {
    scene.step();
    EXPECT_LE(std::fabs(p.lat - last), 0.03f + 1e-6);
    last = p.lat;
  }
  EXPECT_NEAR(p.lat, 1.0f, 1e-4);
}

TEST(WalkOnFootway, ACalmWalkerIdlesNowAndThenButNotInItsFirst10s) {
  Scene scene(one_lane(), lane_walker());
  Ped& p = scene.walker(0, 50, 1, 0);
  int idles = 0, before_ten = 0;
  float walking = 0;
  for (int i = 0; i < 30 * 600; ++i) {
    const bool was_walk = is<activity::Walk>(p);
    scene.step();
    walking = was_walk ? walking + 1.0f / 30 : 0;
    if (was_walk && is<activity::Idle>(p)) {
      ++idles;
      if (walking <= 10) ++before_ten;
    }
  }
  EXPECT_GT(idles, 2);
  EXPECT_LT(idles, 60);
  EXPECT_EQ(before_ten, 0);
}

TEST(WalkOnFootway, AWalkerOffTheFootwaySnapsBackOrStops) {
  Scene scene(one_lane(), lane_walker());
  Ped& near = scene.at({30, 0, 5});
  near.vel = {1, 0, 0};
  scene.step(0);
  EXPECT_EQ(near.lane, 0u);
  Ped& far = scene.at({30, 0, 50});
  far.vel = {1, 0, 0};
  scene.step(1);
  EXPECT_FALSE(far.lane.has_value());
  EXPECT_EQ(far.vel, (Vec3{}));
}

}  // namespace
}  // namespace brenvik::game
