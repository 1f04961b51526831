#include "brenvik/game/peds/brain/step/brain.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../mod/peds_fixtures.hpp"
#include "brenvik/game/peds/brain/step/peds_step.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;
using testkit::sim::FakeFrameCollision;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A floor and a wall in the plane x = 2 (from z -50 to 50), facing -x.
FakeFrameCollision wall_at_x2() {
  auto t = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(t, {2, 0, 50}, {2, 0, -50}, 3);
  return FakeFrameCollision(std::move(t));
}

// What a recording handler saw when the brain called it.
struct Seen {
  std::size_t activity = 0;
  float state_time = 0, since_hit = 0, fear = 0;
  Vec3 push = {};
};

TEST(PedBrainStep, RunsTimersConditionHandlerContactAndRepairInOrder) {
  const auto collision = wall_at_x2();
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {1, 0, 0}, 1.5707964f);
  p.real = 1;
  p.fear = 1.0f;
  p.push = {1, 1, 1};
  p.vitals.since_hit = 0;
  std::vector<Seen> seen;
  PedHandlerTable table = default_ped_handlers();
  // Walking: the handler walks the pedestrian 2 m through the wall at x = 2.
  table[PedActivity(activity::Walk{}).index()] = [&](const BrainCall& call) {
    Ped& q = call.ped();
    seen.push_back({q.state.index(), q.state_time, q.vitals.since_hit, q.fear, q.push});
    q.pos.x += 2;
    q.vel = {20, 0, 0};
    return HandlerEnd::contact;
  };
  const PedStepInput in = input_at(collision, {0, 0, 0});
  EXPECT_EQ(ped_brain_step(s, 0, 0.1f, in, table), BrainEnd::stepped);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FLOAT_EQ(seen[0].state_time, 0.1f);  // timers first
  EXPECT_FLOAT_EQ(seen[0].fear, 0.9f);
  EXPECT_FLOAT_EQ(seen[0].since_hit, 0.1f);   // then the condition
  EXPECT_EQ(seen[0].push, Vec3{});            // cleared unless knocked
  const Ped& q = s.peds[0];
  EXPECT_TRUE(q.walls.touched);               // then the walls: pushed back before x = 2
  EXPECT_LT(q.pos.x, 2.0f);
  EXPECT_LE(q.vel.x, 1e-4f);                  // the velocity into the wall is gone
  // A walker that touched a wall is left for the way back to the pavement: no stuck count.
  EXPECT_EQ(q.stuck.timer, 0.0f);

  // Another activity goes through its own slot and then through the stuck rule.
  seen.clear();
  table[PedActivity(activity::Flee{}).index()] = [&](const BrainCall& call) {
    seen.push_back({call.ped().state.index()});
    return HandlerEnd::contact;
  };
  s.peds[0].state = activity::Flee{{-10, 0, 0}};
  ped_brain_step(s, 0, 0.1f, in, table);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].activity, PedActivity(activity::Flee{}).index());
  EXPECT_FLOAT_EQ(s.peds[0].stuck.timer, 0.1f);

  // A handler that ends the step skips the walls.
  table[PedActivity(activity::StepAside{}).index()] = [&](const BrainCall& call) {
    call.ped().pos.x = 5;
    return HandlerEnd::skip_contact;
  };
  s.peds[0].state = activity::StepAside{};
  ped_brain_step(s, 0, 0.1f, in, table);
  EXPECT_EQ(s.peds[0].pos.x, 5);
}

TEST(PedBrainStep, WatchersStandingTogetherSettleOnTheLaneAndCountDown) {
  const auto floor = testkit::sim::flat_floor();
  PedsState s = state_on(one_lane());
  s.peds.reserve(2);
  Ped& a = add_ped(s, {}, 0);
  place_on_lane(a, footways_of(s), 0, 50, 1, 0);
  a.real = 1;
  a.state = activity::Watch{{1, 0, 1}, 3};
  Ped& b = add_ped(s, {}, 0);
  place_on_lane(b, footways_of(s), 0, 50.2f, 1, 0);
  b.real = 1;
  b.state = activity::Watch{{1, 0, 1}, 3};
  s.ped_grid[focus_cell_of(s.peds[0].pos, 3)] = {0, 1};
  const PedStepInput in = input_at(floor, {0, 0, 0});
  for (int i = 0; i < 30; ++i) {
    ped_brain_step(s, 0, 1.0f / 30, in);
    ped_brain_step(s, 1, 1.0f / 30, in);
  }
  for (const Ped& p : s.peds) {
    const auto* watch = std::get_if<activity::Watch>(&p.state);
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->at, (Vec3{1, 0, 1}));
    EXPECT_NEAR(watch->timer, 2.0f, 1e-4);
  }
  // Standing together they drifted apart along the lane and their s followed.
  EXPECT_LT(s.peds[0].s, 50.0f);
  EXPECT_GT(s.peds[1].s, 50.2f);
  EXPECT_NEAR(s.peds[1].s - s.peds[0].s, s.peds[1].pos.x - s.peds[0].pos.x, 1e-3);
}

TEST(PedBrainStep, TimersAndCondition) {
  const auto floor = testkit::sim::flat_floor();
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {}, 0);
  p.real = 1;
  p.alarmed = 29.99f;
  p.fear = 2;
  p.vitals.regen = 2;
  p.vitals.max_health = 6;
  p.vitals.health = 5.9f;
  const PedStepInput in = input_at(floor, {0, 0, 0});
  ped_brain_step(s, 0, 0, in);
  EXPECT_EQ(s.peds[0].alarmed, 29.99f);  // dt 0 moves nothing
  EXPECT_EQ(s.peds[0].fear, 2);
  EXPECT_EQ(s.peds[0].vitals.health, 5.9f);
  ped_brain_step(s, 0, 0.02f, in);
  EXPECT_FALSE(s.peds[0].alarmed);
  ped_brain_step(s, 0, 1, in);
  EXPECT_FLOAT_EQ(s.peds[0].vitals.health, 6.0f);
  s.peds[0].vitals.health = 0;
  s.peds[0].state = activity::Dead{};
  ped_brain_step(s, 0, 0.5f, in);
  EXPECT_FLOAT_EQ(s.peds[0].corpse_time, 0.5f);
  EXPECT_FLOAT_EQ(s.peds[0].vitals.down_time, 0.5f);
  ped_brain_step(s, 0, nan, in);  // a NaN step: the condition takes 0
  EXPECT_FLOAT_EQ(s.peds[0].vitals.down_time, 0.5f);
}

TEST(PedBrainStep, RepairPutsNonFiniteMotionOnTheLaneOrTheFocusOrDespawns) {
  const auto floor = testkit::sim::flat_floor();
  PedsState s = state_on(one_lane());
  s.peds.reserve(3);
  Ped& on_lane = add_ped(s, {}, 0);
  place_on_lane(on_lane, footways_of(s), 0, 30, 1, 0.5f);
  on_lane.real = 1;
  add_ped(s, {7, 0, 7}, 0).real = 1;
  add_ped(s, {8, 0, 8}, 0).real = 1;
  PedHandlerTable table = default_ped_handlers();
  table[0] = [](const BrainCall& call) {
    call.ped().pos = {nan, 0, 0};
    call.ped().vel = {1, std::numeric_limits<float>::infinity(), 0};
    return HandlerEnd::contact;
  };
  const PedStepInput in = input_at(floor, {0, 0, 0});
  s.own_focus.position = {3, 4, 5};
  ped_brain_step(s, 0, 0.1f, in, table);
  EXPECT_NEAR(s.peds[0].pos.x, 30, 1e-4);
  EXPECT_NEAR(s.peds[0].pos.z, 0.5f, 1e-4);
  EXPECT_EQ(s.peds[0].vel, Vec3{});
  ped_brain_step(s, 1, 0.1f, in, table);
  EXPECT_EQ(s.peds[1].pos, (Vec3{3, 4, 5}));
  s.own_focus.position = {nan, 0, 0};
  const PedId gone = s.peds[2].id;
  EXPECT_EQ(ped_brain_step(s, 2, 0.1f, in, table), BrainEnd::despawned);
  ASSERT_EQ(s.peds.size(), 2u);
  ASSERT_FALSE(s.events.empty());
  EXPECT_EQ(s.events.back(), SimEvent(sim_event::Despawned{gone}));
}

// A walker pushed back from the wall at x = 2 onto the side away from its lane (which runs
// along x = `lane_x`, behind the wall): the lane point, near or far, is walked back to and never
// jumped to.
struct PutBackCase {
  const char* label;
  float lane_x;
};

class PutBack : public testing::TestWithParam<PutBackCase> {};

TEST_P(PutBack, TheAlternateWalkerWalksBackToItsLanePointBehindAWall) {
  const PutBackCase& c = GetParam();
  testkit::world::NetBuilder b;
  const auto n0 = b.node(c.lane_x, -50), n1 = b.node(c.lane_x, 50);
  b.footway(n0, n1, c.lane_x, -50, c.lane_x, 50);
  PedsConfig config;
  config.alt_walker = 1;
  PedsState s = state_on(graph_of(b.spec()), config);
  const auto collision = wall_at_x2();
  Ped& p = add_ped(s, {}, 0);
  place_on_lane(p, footways_of(s), 0, 50, 1, 1.1f);
  p.pos.x = 1.9f;  // beside the wall, the lane beyond it
  p.real = 1;
  PedHandlerTable table = default_ped_handlers();
  table[0] = [](const BrainCall& call) {
    call.ped().pos.x += 0.6f;  // into the wall
    return HandlerEnd::contact;
  };
  ped_brain_step(s, 0, 0.1f, input_at(collision, {0, 0, 0}), table);
  const Ped& q = s.peds[0];
  EXPECT_LT(q.pos.x, 2) << "still on its side of the wall";
  ASSERT_TRUE(std::holds_alternative<activity::ToPavement>(q.state));
  const auto& walk = std::get<activity::ToPavement>(q.state);
  EXPECT_EQ(walk.lane, 0u);
  EXPECT_NEAR(walk.to.x, c.lane_x, 1e-4);
  EXPECT_FALSE(q.lane);
}

INSTANTIATE_TEST_SUITE_P(Cases, PutBack,
                         testing::Values(PutBackCase{"within_the_lane_width", 3.0f},
                                         PutBackCase{"beyond_it", 3.5f},
                                         PutBackCase{"across_a_street", 15.7f}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NearPedsPush, PushesCloseNeighboursApartButNotCoincidentOnes) {
  PedsState s = state_on(one_lane());
  add_ped(s, {0, 0, 0});
  add_ped(s, {0, 0, 0});
  add_ped(s, {0.3f, 0, 0});
  add_ped(s, {0, 0, 0}).state = activity::Down{};
  s.ped_grid[focus_cell_of({0, 0, 0}, 3)] = {0, 1, 2, 3};
  const Vec3 push = near_peds_push(s, 0);
  EXPECT_NEAR(push.x, -(0.66f - 0.3f) * 2, 1e-5);
  EXPECT_EQ(push.z, 0);
  EXPECT_GE(s.scratch_kept.capacity(), 2u);  // kept for the next call
}

// separation_push as the records give it: each neighbour's place and state read from its record.
Vec3 plain_separation_push(const PedsState& s, std::size_t index, const std::vector<std::uint32_t>& near) {
  const Vec3 at = s.peds[index].pos;
  Vec3 push;
  for (const std::uint32_t j : near) {
    if (j == index || j >= s.peds.size()) continue;
    const Ped& other = s.peds[j];
    if (in_down_group(other.state)) continue;
    const float dx = at.x - other.pos.x, dz = at.z - other.pos.z;
    if (dx * dx + dz * dz > separation_squared_reach) continue;
    const float d = std::hypot(dx, dz);
    if (!(d > 1e-4f && d < 0.66f)) continue;
    const float k = (0.66f - d) * 2 / d;
    push.x += dx * k;
    push.z += dz * k;
  }
  return push;
}

// separation_push reads the places and motions the built grid keeps: for a crowd moved, knocked
// down and got up (each noted) since the build, with records added after it (not listed), one
// despawned into a hole, and lists holding self, duplicates and indices past the records, it is
// the push the records give, to the bit; and so with the grid's places off. near_peds_push, from
// the grid's scan (four and eight at a time), is separation_push over the box query's list, to
// the bit: with walkers at places of either zero, at one place, and far out; and once a list is
// changed by hand.
TEST(NearPedsPush, ThePushFromTheGridsPlacesIsThatOfTheRecords) {
  struct Restore {
    ~Restore() { peds_allow_wide_scan(true); }
  } restore;
  for (const bool places : {true, false}) {
    SCOPED_TRACE(places ? "grid places" : "whole cells");
    PedsState s = state_on(one_lane());
    s.grid_places.on = places;
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> spread(-2.0f, 2.0f);
    for (int i = 0; i < 200; ++i) add_ped(s, {spread(rng), 0, spread(rng)}).real = 1;
    for (const Vec3 at : {Vec3{-0.0f, 0, 0.0f}, Vec3{0.0f, 0, -0.0f}, Vec3{-0.0f, 0, -0.0f}, Vec3{0.3f, 0, -0.0f},
                          Vec3{-0.0f, 0, 0.2f}, Vec3{20000.0f, 0, -15000.0f}, Vec3{20000.25f, 0, -15000.0f},
                          Vec3{20000.0f, 0, -14999.75f}, Vec3{20000.0f, 0, -15000.0f}})
      add_ped(s, at).real = 1;
    peds_build_grid(s);
    ASSERT_EQ(s.grid_places.built, places);
    for (std::size_t i = 0; i < s.peds.size(); i += 3) {
      s.peds[i].pos.x += 0.05f * static_cast<float>(i % 7) - 0.15f;
      s.peds[i].pos.z -= 0.3f;
      if (i % 4 == 0) s.peds[i].state = activity::Down{};
      if (i % 5 == 0) s.peds[i].state = activity::Knocked{};
      peds_note_moved(s, i);
    }
    for (int i = 0; i < 12; ++i) add_ped(s, {spread(rng), 0, spread(rng)}).real = 1;
    s.peds.back().state = activity::Down{};
    ped_despawn(s, 40);
    const std::uint32_t count = static_cast<std::uint32_t>(s.peds.size());
    std::vector<std::uint32_t> all;
    for (std::uint32_t j = 0; j < count + 3; ++j) all.push_back(j);
    all.push_back(7);
    std::size_t pushed = 0;
    for (std::size_t i = 0; i < s.peds.size(); ++i) {
      std::vector<std::uint32_t> near;
      peds_in_box_near(s, s.peds[i].pos.x, s.peds[i].pos.z, 1, separation_box(s.peds[i].pos), near);
      for (const std::vector<std::uint32_t>* list : {&near, &all}) {
        const Vec3 want = plain_separation_push(s, i, *list), got = separation_push(s, i, *list);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got.x), std::bit_cast<std::uint32_t>(want.x)) << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got.z), std::bit_cast<std::uint32_t>(want.z)) << i;
        ASSERT_EQ(got.y, 0.0f) << i;
        pushed += want.x != 0 || want.z != 0;
      }
    }
    EXPECT_GT(pushed, 300u);
    const auto expect_near_push_is_the_lists = [&](const char* when) {
      for (const bool wide : {false, true}) {
        peds_allow_wide_scan(wide);
        for (std::size_t i = 0; i < s.peds.size(); ++i) {
          std::vector<std::uint32_t> near;
          peds_in_box_near(s, s.peds[i].pos.x, s.peds[i].pos.z, 1, separation_box(s.peds[i].pos), near);
          const Vec3 want = separation_push(s, i, near), got = near_peds_push(s, i);
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got.x), std::bit_cast<std::uint32_t>(want.x)) << when << " " << i;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got.z), std::bit_cast<std::uint32_t>(want.z)) << when << " " << i;
        }
      }
    };
    expect_near_push_is_the_lists("as built and noted");
    // A list changed by hand (self twice, an index past the records) is read whole.
    auto& list = s.ped_grid[focus_cell_of(s.peds[0].pos, 3)];
    list.push_back(list.front());
    list.push_back(count + 40);
    expect_near_push_is_the_lists("a list changed by hand");
  }
}

// The push from the grid's places equals separation_push over the records the box lists, for a
// seeded crowd of 300 in a 6 m square: some down, some at one place, some a fraction of a
// millimetre to a few millimetres apart (about the least distance that pushes), some at the
// edges of the reach, some moved (and noted) since the grid was built; through the places and whole cells.
TEST(NearPedsPush, GivesThePushOfTheListedRecords) {
  for (const bool places : {true, false}) {
    SCOPED_TRACE(places ? "grid places" : "whole cells");
    PedsState s = state_on(one_lane());
    s.grid_places.on = places;
    std::mt19937 rng(71);
    std::uniform_real_distribution<float> spread(-3.0f, 3.0f);
    s.peds.reserve(300);
    for (int i = 0; i < 300; ++i) {
      const Vec3 at = i % 40 == 1   ? s.peds.back().pos
                      : i % 40 == 2 ? add(s.peds.back().pos, {0.66f, 0, 0})
                      : i % 40 == 3 ? add(s.peds.back().pos, {0, 0, std::sqrt(0.45f)})
                      : i % 40 == 4 ? add(s.peds.back().pos, {5e-5f, 0, 0})
                      : i % 40 == 5 ? add(s.peds.back().pos, {0, 0, 2e-4f})
                      : i % 40 == 6 ? add(s.peds.back().pos, {5e-3f, 0, 0})
                                    : Vec3{spread(rng), 0, spread(rng)};
      Ped& p = add_ped(s, at);
      p.real = 1;
      if (i % 11 == 0) p.state = activity::Down{};
      if (i % 13 == 0) p.state = activity::Dead{};
      if (i % 17 == 0) p.state = activity::Knocked{};
    }
    peds_build_grid(s);
    for (std::size_t i = 0; i < s.peds.size(); i += 7) {
      s.peds[i].pos.x += 0.4f;
      if (i % 3 == 0) s.peds[i].state = activity::Down{};
      if (i % 5 == 0) s.peds[i].state = activity::Walk{};
      peds_note_moved(s, i);
    }
    std::size_t pushed = 0;
    for (std::size_t i = 0; i < s.peds.size(); ++i) {
      std::vector<std::uint32_t> near;
      peds_in_box_near(s, s.peds[i].pos.x, s.peds[i].pos.z, 1, separation_box(s.peds[i].pos), near);
      const Vec3 plain = separation_push(s, i, near);
      ASSERT_EQ(plain, plain_separation_push(s, i, near)) << i;
      const Vec3 push = near_peds_push(s, i);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(push.x), std::bit_cast<std::uint32_t>(plain.x)) << i;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(push.z), std::bit_cast<std::uint32_t>(plain.z)) << i;
      pushed += push.x != 0 || push.z != 0;
    }
    EXPECT_GT(pushed, 200u);
  }
}

}  // namespace
}  // namespace brenvik::game
