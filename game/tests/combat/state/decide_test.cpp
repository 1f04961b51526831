#include <cmath>
#include <numbers>
#include <variant>

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/decide.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace brenvik::game {
namespace {

using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeTriangle;

constexpr float pi = std::numbers::pi_v<float>;
constexpr float dt = 0.05f;

const FakeFrameCollision open_floor = testkit::sim::flat_floor();

// A 2 m wide, 3 m high wall in the plane x = 5 from z = -1 to z = 1, facing -x.
FakeFrameCollision short_wall() {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  testkit::sim::add_wall(t, {5, 0, 1}, {5, 0, -1}, 3);
  return FakeFrameCollision(std::move(t));
}

// A plain NPC at the origin facing +x (body heading pi/2) with the order and weapon.
ArmedNpc npc_with(NpcOrder order, std::optional<WeaponIndex> gun = weapon::shotgun) {
  NpcSpawnRequest r;
  r.heading = pi / 2;
  r.order = std::move(order);
  if (gun) r.weapon = WeaponState{.rounds = 4, .reserve = 8, .weapon = *gun};
  return new_armed_npc(1, r);
}

// The player standing at (x, 0, z).
TargetView player_at(float x, float z) {
  TargetView v;
  v.position = {x, 0, z};
  v.sight_point = {x, 1.6f, z};
  v.aim_point = {x, 1.2f, z};
  v.present = v.vulnerable = v.facing_known = true;
  return v;
}

NpcControls decide(ArmedNpc& npc, const TargetView& view, const FrameCollision& world = open_floor,
                   std::uint64_t seed = 28282, float step = dt) {
  auto rng = core::XorShift64Star::seeded(seed);
  NpcControls out;
  npc_decide(out, npc, view, world, rng, step);
  return out;
}

template <typename S>
bool is(const ArmedNpc& npc) {
  return std::holds_alternative<S>(npc.state);
}

TEST(NpcDecide, IdleSide1NpcsNoticeATargetInViewOrClose) {
  struct Case {
    float x, z;
    bool alerted;
  };
  const Case cases[] = {
      {10, 0, true},   // ahead
      {10, 8, true},   // 39 degrees off the facing
      {3, 9, false},   // 72 degrees off, beyond the notice range
      {-3, 0, true},   // 3 m behind: within the notice range
      {-5, 0, false},  // 5 m behind
      {40, 0, false},  // beyond the sight range
  };
  for (const Case& c : cases) {
    ArmedNpc npc = npc_with(npc_order::Default{});
    decide(npc, player_at(c.x, c.z));
    EXPECT_EQ(is<npc_state::Alerted>(npc), c.alerted) << c.x << " " << c.z;
    EXPECT_EQ(npc.last_seen.has_value(), c.alerted);
    if (const auto* a = std::get_if<npc_state::Alerted>(&npc.state)) {
      EXPECT_GE(a->timer, 0.35f);
      EXPECT_LT(a->timer, 0.8f);
    }
  }
  // A wall between them hides the target; a side-2 NPC does not turn at all.
  ArmedNpc hidden = npc_with(npc_order::Default{});
  decide(hidden, player_at(10, 0), short_wall());
  EXPECT_TRUE(is<npc_state::Idle>(hidden));
  ArmedNpc police = npc_with(npc_order::Passive{});
  ASSERT_EQ(police.side, 2);
  decide(police, player_at(10, 0));
  EXPECT_TRUE(is<npc_state::Idle>(police));
  EXPECT_TRUE(police.last_seen.has_value());
}

TEST(NpcDecide, AnAlertEndsInAttackCoverOrFlightBySideAndWeapon) {
  struct Case {
    NpcOrder order;
    std::optional<WeaponIndex> gun;
    bool wall;
    std::size_t state;
  };
  const Case cases[] = {
      {npc_order::Default{}, weapon::shotgun, false, NpcState(npc_state::Attack{}).index()},
      {npc_order::Default{}, weapon::shotgun, true, NpcState(npc_state::MoveToCover{}).index()},
      {npc_order::Default{}, std::nullopt, false, NpcState(npc_state::Flee{}).index()},
      {npc_order::Passive{}, weapon::shotgun, true, NpcState(npc_state::Flee{}).index()},
  };
  for (const Case& c : cases) {
    ArmedNpc npc = npc_with(c.order, c.gun);
    npc.state = npc_state::Alerted{0.01f};
    decide(npc, player_at(15, 0), c.wall ? short_wall() : open_floor);
    EXPECT_EQ(npc.state.index(), c.state) << debug_text(npc.state);
    if (const auto* f = std::get_if<npc_state::Flee>(&npc.state)) {
      EXPECT_GE(f->timer, 4);
      EXPECT_LT(f->timer, 8);
    }
  }
  // Still counting down: it stays alerted and turns toward where it saw the target.
  ArmedNpc npc = npc_with(npc_order::Default{});
  npc.state = npc_state::Alerted{0.3f};
  npc.last_seen = Vec3{0, 0, -10};
  const NpcControls out = decide(npc, player_at(0, -40));
  ASSERT_TRUE(is<npc_state::Alerted>(npc));
  EXPECT_NEAR(std::get<npc_state::Alerted>(npc.state).timer, 0.25f, 1e-6f);
  EXPECT_NEAR(out.yaw, 0, 1e-6f);  // atan2(0, 10): straight along -z
  EXPECT_EQ(out.aim, 1);
  EXPECT_EQ(npc.facing, out.yaw);
}

TEST(NpcDecide, AHitReactionRunsOutLikeAnAlertAndHeldStatesStay) {
  // Reacting to a hit: it counts down, then engages (side 1, armed) or flees (side 2).
  ArmedNpc npc = npc_with(npc_order::Default{});
  npc.state = npc_state::HitReact{0.3f};
  decide(npc, player_at(15, 0), short_wall());
  ASSERT_TRUE(is<npc_state::HitReact>(npc));
  EXPECT_NEAR(std::get<npc_state::HitReact>(npc.state).timer, 0.25f, 1e-6f);
  npc.state = npc_state::HitReact{0.01f};
  decide(npc, player_at(15, 0), short_wall());
  EXPECT_TRUE(is<npc_state::MoveToCover>(npc)) << debug_text(npc.state);
  ArmedNpc police = npc_with(npc_order::Approach{5});
  police.state = npc_state::HitReact{0.01f};
  decide(police, player_at(15, 0), short_wall());
  EXPECT_TRUE(is<npc_state::Flee>(police)) << debug_text(police.state);

  // Hostages, surrendering and dead NPCs keep their state whatever they see.
  const NpcState held[] = {npc_state::Hostage{}, npc_state::Surrender{}, npc_state::Dead{}};
  for (const NpcState& state : held) {
    ArmedNpc h = npc_with(npc_order::Default{});
    h.state = state;
    const NpcControls out = decide(h, player_at(5, 0));
    EXPECT_EQ(h.state.index(), state.index()) << debug_text(state);
    EXPECT_EQ(out.move_x, 0);
    EXPECT_EQ(out.move_z, 0);
    EXPECT_EQ(out.fire, 0);
  }
}

TEST(NpcDecide, AnAggressiveNpcMostlyAttacksAtOnce) {
  int attacks = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    ArmedNpc npc = npc_with(npc_order::Aggressive{});
    npc.state = npc_state::Alerted{0.01f};
    decide(npc, player_at(15, 0), short_wall(), seed);
    attacks += is<npc_state::Attack>(npc) ? 1 : 0;
    EXPECT_TRUE(is<npc_state::Attack>(npc) || is<npc_state::MoveToCover>(npc));
  }
  EXPECT_GT(attacks, 120);  // 70 % expected
  EXPECT_LT(attacks, 165);
}

TEST(NpcDecide, AttackFiresAdvancesAfterLosingSightAndSeeksCoverWhenEmpty) {
  ArmedNpc npc = npc_with(npc_order::Default{});
  npc.state = npc_state::Attack{};
  npc.fire_timer = 0;
  npc.seen_time = 5;
  NpcControls out = decide(npc, player_at(10, 0));
  EXPECT_TRUE(is<npc_state::Attack>(npc));
  EXPECT_EQ(out.fire, 1);
  EXPECT_EQ(out.fire_at, player_at(10, 0).aim_point);
  // Out of sight for more than 2 s since the last sighting: advance.
  npc.since_seen = 2.0f;
  out = decide(npc, player_at(10, 0), short_wall());
  EXPECT_TRUE(is<npc_state::Advance>(npc)) << debug_text(npc.state);
  EXPECT_EQ(std::get<npc_state::Advance>(npc.state).timer, 6.0f);
  // No target: idle.
  npc.state = npc_state::Attack{};
  TargetView gone = player_at(10, 0);
  gone.present = false;
  decide(npc, gone);
  EXPECT_TRUE(is<npc_state::Idle>(npc));
  // An empty magazine always looks for cover.
  npc.state = npc_state::Attack{};
  npc.last_seen.reset();
  npc.weapon->rounds = 0;
  decide(npc, player_at(15, 0), short_wall());
  ASSERT_TRUE(is<npc_state::MoveToCover>(npc));
  EXPECT_EQ(std::get<npc_state::MoveToCover>(npc.state).timer, 5.0f);
}

TEST(NpcDecide, HandgunsAreDrawnForTheTableTimeOthersAreAlwaysUp) {
  ArmedNpc npc = npc_with(npc_order::Default{}, weapon::pistol);
  npc.state = npc_state::Attack{};
  decide(npc, player_at(10, 0));
  EXPECT_FALSE(npc.raised);
  EXPECT_EQ(npc.pending.kind, 2);
  EXPECT_FLOAT_EQ(npc.pending.duration, 1.77f);
  int steps = 1;
  while (!npc.raised && steps < 100) {
    decide(npc, player_at(10, 0));
    ++steps;
  }
  EXPECT_EQ(steps, 37);  // the step that starts it, then 1.77 s in steps of 0.05 s
  EXPECT_EQ(npc.pending.kind, 255);
  // Idle again without an Approach order, the handgun is put away.
  npc.state = npc_state::Idle{};
  decide(npc, player_at(-30, 0));
  EXPECT_EQ(npc.pending.kind, 3);

  ArmedNpc shotgun = npc_with(npc_order::Default{}, weapon::shotgun);
  decide(shotgun, player_at(-30, 0));
  EXPECT_TRUE(shotgun.raised);
  EXPECT_EQ(shotgun.pending.kind, 255);
  ArmedNpc unarmed = npc_with(npc_order::Default{}, std::nullopt);
  unarmed.raised = true;
  decide(unarmed, player_at(10, 0));
  EXPECT_FALSE(unarmed.raised);

  EXPECT_FLOAT_EQ(draw_time(100, 0), 1.77f);
  EXPECT_FLOAT_EQ(draw_time(51, 1.0f), 0.9f);
  EXPECT_FLOAT_EQ(draw_time(50, 3.0f), 1.17f);
  EXPECT_FLOAT_EQ(draw_time(20, 0.1f), 3.6f);
  EXPECT_FLOAT_EQ(draw_time(20, 9.0f), 1.29f);
  EXPECT_FLOAT_EQ(draw_time(80, 4.5f), 0.585f);
}

TEST(NpcDecide, CoverMovesHidesReloadsAndPeeks) {
  const FakeFrameCollision wall = short_wall();
  const CoverSpot cover{{4.55f, 0, 0}, {4.55f, 0, 1.1f}, {-1, 0, 0}};
  ArmedNpc npc = npc_with(npc_order::Default{}, weapon::pistol);
  npc.state = npc_state::MoveToCover{cover, 5};
  NpcControls out = decide(npc, player_at(15, 0), wall);
  ASSERT_TRUE(is<npc_state::MoveToCover>(npc));
  EXPECT_GT(out.move_z, 0.99f);  // straight ahead toward the hide point
  EXPECT_EQ(out.run, 1);

  npc.pos = npc.body.position = {4.4f, 0, 0};
  decide(npc, player_at(15, 0), wall);
  ASSERT_TRUE(is<npc_state::InCover>(npc));
  EXPECT_FALSE(std::get<npc_state::InCover>(npc.state).peeking);

  // Hiding with 8 of 19 rounds asks to reload; with 9 it does not.
  for (std::uint32_t rounds : {8u, 9u}) {
    npc.weapon->rounds = rounds;
    npc.state = npc_state::InCover{cover, false, 1.0f};
    out = decide(npc, player_at(15, 0), wall);
    EXPECT_EQ(out.reload, rounds == 8 ? 1 : 0) << rounds;
    EXPECT_TRUE(npc.crouch);
    EXPECT_NEAR(out.yaw, std::atan2(1.0f, 0.0f), 1e-6f);  // facing the wall (+x)
  }
  // The hiding time runs out: peek with a fresh burst.
  npc.burst_left = 2;
  npc.state = npc_state::InCover{cover, false, 0.01f};
  decide(npc, player_at(15, 0), wall);
  ASSERT_TRUE(is<npc_state::InCover>(npc));
  EXPECT_TRUE(std::get<npc_state::InCover>(npc.state).peeking);
  EXPECT_EQ(npc.burst_left, 0u);
  // Peeking: stand up and step toward the peek point.
  out = decide(npc, player_at(15, 0), wall);
  EXPECT_FALSE(npc.crouch);
  EXPECT_NE(out.move_x, 0);
  // A hide point in the open is exposed: the NPC attacks.
  npc.state = npc_state::InCover{cover, false, 1.0f};
  decide(npc, player_at(15, 0), open_floor);
  EXPECT_TRUE(is<npc_state::Attack>(npc));
}

TEST(NpcDecide, OrdersOfIdleNpcs) {
  // GoTo walks toward its point and stops within 0.15 m.
  ArmedNpc go = npc_with(npc_order::GoTo{{0, 0, -10}, true});
  go.crouch = true;
  NpcControls out = decide(go, player_at(-30, 0));
  EXPECT_NEAR(out.yaw, 0, 1e-6f);
  EXPECT_NEAR(out.move_z, 1.0f, 1e-6f);  // running speed beyond 1.5 m
  EXPECT_FALSE(go.crouch);
  go.pos = {0, 0, -9};
  out = decide(go, player_at(-30, 0));
  EXPECT_NEAR(out.move_z, 0.4f, 1e-6f);
  go.pos = {0.1f, 0, -10};
  out = decide(go, player_at(-30, 0));
  EXPECT_EQ(out.move_z, 0);
  EXPECT_EQ(out.move_x, 0);

  // Patrol walks toward its point and takes the next one within 0.6 m.
  ArmedNpc patrol = npc_with(npc_order::Patrol{{{10, 0, 0}, {0, 0, 10}}});
  out = decide(patrol, player_at(-30, 0));
  EXPECT_NEAR(out.move_z, 0.4f, 1e-6f);
  EXPECT_EQ(patrol.patrol_index, 0u);
  patrol.pos = {9.5f, 0, 0};
  out = decide(patrol, player_at(-30, 0));
  EXPECT_EQ(patrol.patrol_index, 1u);
  EXPECT_EQ(out.move_z, 0);

  // Approach walks up to its distance and fires when engaged.
  ArmedNpc approach = npc_with(npc_order::Approach{5});
  out = decide(approach, player_at(20, 0));
  EXPECT_GT(out.move_z, 0.9f);
  EXPECT_EQ(out.fire, 0);
  EXPECT_TRUE(is<npc_state::Idle>(approach));
  approach.engage = true;
  approach.fire_timer = 0;
  approach.pos = {16, 0, 0};
  for (int i = 0; i < 3 && out.fire == 0; ++i) out = decide(approach, player_at(20, 0));
  EXPECT_EQ(out.fire, 1);
  EXPECT_EQ(out.move_z, 0);  // within 5 m it stands
}

TEST(NpcDecide, FleeingAndAdvancing) {
  ArmedNpc npc = npc_with(npc_order::Default{});
  npc.state = npc_state::Flee{1};
  NpcControls out = decide(npc, player_at(0, 5));
  EXPECT_EQ(out.run, 1);
  EXPECT_NEAR(out.yaw, 0, 1e-6f);  // away from the player: toward -z
  EXPECT_NEAR(out.move_z, 1, 1e-6f);
  npc.state = npc_state::Flee{0.01f};
  decide(npc, player_at(0, 5));
  EXPECT_TRUE(is<npc_state::Idle>(npc));

  npc.state = npc_state::Advance{3};
  npc.last_seen = Vec3{0, 0, -10};
  out = decide(npc, player_at(0, -60), short_wall());
  ASSERT_TRUE(is<npc_state::Advance>(npc));
  EXPECT_NEAR(out.move_z, 0.9f, 1e-6f);
  npc.pos = {0, 0, -9.5f};
  decide(npc, player_at(0, -60), short_wall());
  EXPECT_TRUE(is<npc_state::Idle>(npc));
  // Seeing the target again ends the advance in an engagement.
  npc.state = npc_state::Advance{3};
  decide(npc, player_at(5, -9.5f));
  EXPECT_TRUE(is<npc_state::Attack>(npc));
  // Arrested NPCs crouch and stay.
  npc.state = npc_state::Arrested{};
  decide(npc, player_at(5, 0));
  EXPECT_TRUE(is<npc_state::Arrested>(npc));
  EXPECT_TRUE(npc.crouch);
}

}  // namespace
}  // namespace brenvik::game
