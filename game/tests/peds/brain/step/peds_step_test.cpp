#include "brenvik/game/peds/brain/step/peds_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "../../mod/peds_fixtures.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/peds/population/ped_models.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

template <class E>
std::size_t count_of(const PedsState& s) {
  return static_cast<std::size_t>(
      std::count_if(s.events.begin(), s.events.end(), [](const SimEvent& e) { return std::holds_alternative<E>(e); }));
}

std::size_t real_count(const PedsState& s) {
  return static_cast<std::size_t>(std::count_if(s.peds.begin(), s.peds.end(), [](const Ped& p) { return p.real; }));
}

FocusRecord other_focus(Vec3 at) {
  FocusRecord r;
  r.point.position = at;
  r.point.id = 9;
  return r;
}

// Handlers that leave every pedestrian where it is, so that a test sees the population pass alone.
PedHandlerTable standing_still() {
  PedHandlerTable table;
  for (PedHandler& h : table) h = [](const BrainCall&) { return HandlerEnd::contact; };
  return table;
}

TEST(PedsStep, ThePopulationPassSpawnsRealisesAndGridsAroundOneFocus) {
  const auto floor = floor_over(-500, 500);
  PedsState s = state_on(sample_city());
  PedStepInput in = input_at(floor, {0, 0, 0});
  peds_step(s, 1.0f / 30, in, standing_still());
  ASSERT_FALSE(s.peds.empty());
  EXPECT_EQ(count_of<sim_event::Spawned>(s), s.peds.size());
  EXPECT_FALSE(s.focus_grid);
  ASSERT_EQ(s.focus.size(), 1u);
  EXPECT_FLOAT_EQ(s.spawn_timer, 0.25f);
  // Every lane reached within 75 m is populated, and every pedestrian stands on one.
  for (const Ped& p : s.peds) {
    ASSERT_TRUE(p.lane);
    EXPECT_TRUE(s.populated_lanes.contains(*p.lane));
    EXPECT_EQ(p.walls.touched, false);
  }
  // The nearest ones are real, at most one batch of them.
  EXPECT_EQ(real_count(s), std::min<std::size_t>(s.realisation_scores.size(), s.spawn_batch));
  EXPECT_TRUE(std::is_sorted(s.realisation_scores.begin(), s.realisation_scores.end()));
  for (const Ped& p : s.peds)
    if (p.real) {
      EXPECT_LT(p.pos.x * p.pos.x + p.pos.z * p.pos.z, 10000.0f) << p.id.value;
    }
  // The grid lists exactly the real pedestrians.
  std::size_t gridded = 0;
  for (const auto& [cell, list] : s.ped_grid) {
    EXPECT_FALSE(list.empty());
    for (const auto i : list) {
      EXPECT_TRUE(s.peds[i].real);
      EXPECT_EQ(focus_cell_of(s.peds[i].pos, 3), cell);
    }
    gridded += list.size();
  }
  EXPECT_EQ(gridded, real_count(s));
  EXPECT_EQ(s.stats.steps, 1u);
  EXPECT_EQ(s.stats.records, s.peds.size());
  EXPECT_EQ(s.stats.real, real_count(s));
  EXPECT_EQ(s.stats.lanes, s.populated_lanes.size());
  // The next step within the spawn period spawns nothing more.
  s.events.clear();
  peds_step(s, 1.0f / 30, in);
  EXPECT_EQ(count_of<sim_event::Spawned>(s), 0u);
}

TEST(PedsStep, FiveFocusPointsUseTheGridAndSpreadThePopulation) {
  const auto floor = floor_over(-500, 500);
  PedsState s = state_on(sample_city());
  PedStepInput in = input_at(floor, {-100, 0, -100});
  std::vector<FocusRecord> others{other_focus({100, 0, -100}), other_focus({100, 0, 100}),
                                  other_focus({-100, 0, 100}), other_focus({0, 0, 0})};
  in.others = others;
  peds_step(s, 1.0f / 30, in);
  ASSERT_TRUE(s.focus_grid);
  EXPECT_EQ(s.focus.size(), 5u);
  EXPECT_EQ(s.focus[4].id, 9u);
  ASSERT_FALSE(s.peds.empty());
  EXPECT_LE(real_count(s), 5 * s.spawn_batch);
  // Pedestrians near each corner.
  for (const auto& f : s.focus) {
    const bool near = std::any_of(s.peds.begin(), s.peds.end(),
                                  [&](const Ped& p) { return std::hypot(p.pos.x - f.position.x, p.pos.z - f.position.z) < 75; });
    EXPECT_TRUE(near);
  }
  // A pedestrian 450 m from every focus point has no candidate and stays virtual.
  Ped& far = add_ped(s, {-100, 0, 550});
  far.lane = *s.peds.front().lane;  // on a populated lane, so it is not despawned
  s.spawn_timer = 0;
  peds_step(s, 1.0f / 30, in);
  const auto it = std::find_if(s.peds.begin(), s.peds.end(), [&](const Ped& p) { return p.pos.z > 500; });
  ASSERT_NE(it, s.peds.end());
  EXPECT_EQ(it->real, 0);
}

TEST(PedsStep, SubStepsAreAtMostAThirtiethOfASecond) {
  const auto floor = floor_over(-500, 500);
  struct Case {
    float dt;
    int calls;
  };
  for (const Case c : {Case{0, 1}, Case{1.0f / 30, 1}, Case{0.05f, 2}, Case{0.1f, 3}, Case{1.0f, 3}, Case{-1, 1}}) {
    SCOPED_TRACE(c.dt);
    PedsState s = state_on(one_lane());
    Ped& p = add_ped(s, {10, 0, 0});
    place_on_lane(p, footways_of(s), 0, 10, 1, 0);
    p.keep = 1;  // real whatever the score
    std::map<std::uint32_t, int> calls;
    std::vector<float> steps;
    PedHandlerTable table = default_ped_handlers();
    table[0] = [&](const BrainCall& call) {
      ++calls[call.ped().id.value];
      steps.push_back(call.dt);
      return HandlerEnd::contact;
    };
    peds_step(s, c.dt, input_at(floor, {10, 0, 0}), table);
    EXPECT_EQ(calls[1], c.calls);
    for (const float h : steps) EXPECT_FLOAT_EQ(h, std::clamp(c.dt, 0.0f, 0.1f) / c.calls);
  }
}

TEST(PedsStep, DespawnsByDistanceAndLaneButKeepsKeepAndNearbyReal) {
  const auto floor = floor_over(-1000, 1000);
  PedsState s = state_on(one_lane());
  s.spawning_on = false;
  add_ped(s, {210, 0, 300});             // virtual, off the footways, 210+ m
  add_ped(s, {0, 0, 210}).real = 1;      // real, off the footways, 210 m
  add_ped(s, {0, 0, 60}).real = 1;       // real, off the footways, 60 m
  add_ped(s, {0, 0, 900}).keep = 1;      // keep
  Ped& dead = add_ped(s, {0, 0, 30});    // a corpse nobody sees for 31 s
  dead.state = activity::Dead{};
  dead.corpse_time = 31;
  Ped& seen = add_ped(s, {0, 0, -30});   // a corpse in view stays
  seen.state = activity::Dead{};
  seen.corpse_time = 31;
  PedStepInput in = input_at(floor, {0, 0, 0});
  in.own.view = 1;
  in.own.eye = {0, 1, 0};
  in.own.look = {0, 0, -1};
  peds_step(s, 1.0f / 30, in);
  std::vector<float> zs;
  for (const Ped& p : s.peds) zs.push_back(p.pos.z);
  std::sort(zs.begin(), zs.end());
  ASSERT_EQ(zs.size(), 3u);
  EXPECT_NEAR(zs[0], -30, 0.5f);
  EXPECT_NEAR(zs[1], 60, 0.5f);
  EXPECT_NEAR(zs[2], 900, 0.5f);
  EXPECT_EQ(count_of<sim_event::Despawned>(s), 3u);
}

TEST(PedsStep, ARealPedestrianOfALaneLeftBehindStaysWithin75Metres) {
  PedsState s = state_on(one_lane());
  FocusPoint focus;
  focus.position = {0, 0, 0};
  s.focus = {focus};
  const auto on_lane_zero = [&](float x, bool real) {
    Ped& p = add_ped(s, {x, 0, 0});
    p.lane = 0;
    p.real = real ? 1 : 0;
  };
  on_lane_zero(74.9f, true);  // kept: real and near
  on_lane_zero(75.0f, true);  // gone at 75 m
  on_lane_zero(10.0f, false);  // virtual: gone with its lane, however near
  peds_despawn_pass(s);
  ASSERT_EQ(s.peds.size(), 1u);
  EXPECT_EQ(s.peds[0].pos.x, 74.9f);
  // A lane still populated keeps them all.
  PedsState kept = state_on(one_lane());
  kept.focus = {focus};
  kept.populated_lanes[0] = true;
  for (const float x : {80.0f, 150.0f}) {
    Ped& p = add_ped(kept, {x, 0, 0});
    p.lane = 0;
    p.real = 1;
  }
  peds_despawn_pass(kept);
  EXPECT_EQ(kept.peds.size(), 2u);
}

TEST(PedsStep, TheRealisationScoreGrowsWithAHeightDifferenceBeyond4Metres) {
  // A pedestrian 10 m from the one focus point (score 100 on the level), dy above or below it.
  struct Case {
    float dy;
    bool seen;
    float score;
  };
  const Case cases[] = {{0, false, 100},   {3, false, 100},  {4, false, 100},   {6, false, 300},
                        {-6, false, 300},  {12, false, 600}, {8, true, 25},     {2, true, 6.25f}};
  for (const Case& c : cases) {
    PedsState s = state_on(one_lane());
    FocusPoint focus;
    focus.position = {0, 0, 0};
    if (c.seen) {
      focus.view = 1;
      focus.eye = {0, 0, 0};
      focus.look = {1, 0, 0};
    }
    s.focus = {focus};
    add_ped(s, {10, c.dy, 0});
    peds_realise_pass(s);
    ASSERT_EQ(s.realisation_scores.size(), 1u);
    EXPECT_FLOAT_EQ(s.realisation_scores[0], c.score) << c.dy << (c.seen ? " seen" : "");
  }
}

// Steps of 0.1 s (the longest step) over 0.3 s: one population pass at least.
void run_a_pass(PedsState& s, const PedStepInput& in) {
  for (int i = 0; i < 3; ++i) peds_step(s, 0.1f, in);
}

TEST(PedsStep, ALaneLeftAndReenteredIsPopulatedAgain) {
  const auto floor = floor_over(-1000, 1000);
  PedsState s = state_on(one_lane());
  run_a_pass(s, input_at(floor, {50, 0, 0}));
  const std::size_t first = count_of<sim_event::Spawned>(s);
  ASSERT_GT(first, 0u);
  EXPECT_TRUE(s.populated_lanes.contains(0));
  run_a_pass(s, input_at(floor, {50, 0, 0}));
  EXPECT_EQ(count_of<sim_event::Spawned>(s), first);  // still in the zone: not again
  // 120 m away, looking away: inside the margin of a populated lane, so it stays.
  PedStepInput aside = input_at(floor, {50, 0, 120});
  aside.own.view = 1;
  aside.own.eye = {50, 1, 120};
  aside.own.look = {0, 0, 1};
  run_a_pass(s, aside);
  EXPECT_TRUE(s.populated_lanes.contains(0));
  run_a_pass(s, input_at(floor, {50, 0, 600}));
  EXPECT_FALSE(s.populated_lanes.contains(0));
  EXPECT_TRUE(s.peds.empty());  // their lane left the zone
  EXPECT_EQ(count_of<sim_event::Despawned>(s), first);
  run_a_pass(s, input_at(floor, {50, 0, 0}));
  EXPECT_GT(count_of<sim_event::Spawned>(s), first);
}

TEST(PedsStep, CombatEventsAlarmHurtAndRecordThePlayersDeath) {
  const auto floor = floor_over(-1000, 1000);
  PedsState s = state_on(one_lane());
  s.spawning_on = false;
  s.peds.reserve(3);
  Ped& a = add_ped(s, {10, 0, 0});
  place_on_lane(a, footways_of(s), 0, 10, 1, 0);
  a.keep = 1;
  Ped& b = add_ped(s, {20, 0, 0});
  place_on_lane(b, footways_of(s), 0, 20, 1, 0);
  b.keep = 1;
  const std::uint32_t actor_a = a.id.value + ped_actor_base, actor_b = b.id.value + ped_actor_base;
  std::vector<CombatEvent> combat;
  combat.push_back({combat_event::shot, ShotEvent{0, {0, 0, 0}, {1, 0, 0}, 0}});
  combat.push_back({combat_event::hit, HitEvent{actor_a, 0, 0.3f, {10, 1, 0}, {1, 0, 0}, 2}});
  combat.push_back({combat_event::hit, HitEvent{actor_b, 0, 0.3f, {20, 1, 0}, {1, 0, 0}, 2}});
  combat.push_back({combat_event::player_blow, PlayerBlowEvent{std::nullopt, 0, actor_b, 0.3f}});
  combat.push_back({combat_event::killed, KilledEvent{0, 5, 0}});
  PedStepInput in = input_at(floor, {0, 0, 0});
  in.combat = combat;
  in.own.player.presence = 1;
  in.own.player.position = {0, 0, 0};
  peds_step(s, 1.0f / 30, in);
  std::vector<HurtCause> causes;
  for (const auto& e : s.events)
    if (const auto* h = std::get_if<sim_event::Hurt>(&e)) causes.push_back(h->cause);
  EXPECT_EQ(causes, (std::vector<HurtCause>{hurt::PlayerShot{}, hurt::PlayerMelee{}}));
  EXPECT_EQ(count_of<sim_event::Witness>(s), 2u);  // gunfire, and the assault's witness
  // An armed character's blow on the player (the striker first, the player 0 second) blames the
  // player for nothing: no one witnesses an assault and a hit with it is the player's shot.
  PedsState u = state_on(one_lane());
  u.spawning_on = false;
  Ped& c = add_ped(u, {10, 0, 0});
  place_on_lane(c, footways_of(u), 0, 10, 1, 0);
  c.keep = 1;
  const std::uint32_t actor_c = c.id.value + ped_actor_base;
  const std::vector<CombatEvent> struck{
      {combat_event::hit, HitEvent{actor_c, 0, 0.3f, {10, 1, 0}, {1, 0, 0}, 2}},
      {combat_event::player_blow, PlayerBlowEvent{std::nullopt, 7, 0, 0.3f}}};
  in.combat = struck;
  peds_step(u, 1.0f / 30, in);
  causes.clear();
  for (const auto& e : u.events)
    if (const auto* h = std::get_if<sim_event::Hurt>(&e)) causes.push_back(h->cause);
  EXPECT_EQ(causes, (std::vector<HurtCause>{hurt::PlayerShot{}}));
  for (const auto& e : u.events)
    if (const auto* w = std::get_if<sim_event::Witness>(&e)) {
      EXPECT_NE(w->crime, Crime::Assault);
    }
  EXPECT_EQ(s.player_corpse.flag, 1u);
  EXPECT_EQ(s.player_corpse.position, (Vec3{0, 0, 0}));
  // With the player flag set a death leaves no corpse; an old corpse is let go after 60 s.
  PedsState t = state_on(one_lane());
  std::vector<CombatEvent> death{{combat_event::killed, KilledEvent{0, 5, 0}}};
  in.combat = death;
  in.own.player.player_flag = 1;
  peds_step(t, 1.0f / 30, in);
  EXPECT_EQ(t.player_corpse.flag, 0u);
  in.own.player.player_flag = 0;
  peds_step(t, 1.0f / 30, in);
  ASSERT_EQ(t.player_corpse.flag, 1u);
  in.combat = {};
  for (int i = 0; i < 601; ++i) peds_step(t, 0.1f, in);
  EXPECT_EQ(t.player_corpse.flag, 0u);
  EXPECT_EQ(t.corpse_focus.state, CorpseFocusState::focused);  // it was looked at meanwhile
  EXPECT_EQ(t.corpse_focus.ped, std::nullopt);
}

TEST(PedsStep, EachCombatEventAlarmsThePedestriansWithinItsRadius) {
  // A shot is heard for 30 m, an impact on a body or the world for 24 m, a hit for 18 m and a
  // blow for 6 m; pedestrians stand on the lane 10 cm inside and outside from the event at x = 0.
  struct Case {
    const char* name;
    CombatEvent event;
    float radius;
  };
  const Vec3 at{0, 0, 0};
  const Case cases[] = {
      {"shot", {combat_event::shot, ShotEvent{9, at, {0, 1, 0}, 0}}, 30},
      {"body hit", {0, BodyHitEvent{77, {}, 9, at, {0, 1, 0}, {0, -1, 0}, false}}, 24},
      {"world impact", {combat_event::world_impact, WorldImpactEvent{9, at, {0, 1, 0}, 0, 0}}, 24},
      {"hit", {combat_event::hit, HitEvent{5, 9, 1, at, {1, 0, 0}, 2}}, 18},
      {"blow", {combat_event::player_blow, PlayerBlowEvent{std::nullopt, 9, 0, 1}}, 6},
  };
  const auto floor = floor_over(-1000, 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PedsState s = state_on(one_lane());
    s.spawning_on = false;
    s.peds.reserve(2);
    for (const float x : {c.radius - 0.1f, c.radius + 0.1f}) {
      Ped& p = add_ped(s, {x, 0, 0});
      place_on_lane(p, footways_of(s), 0, x, 1, 0);
      p.keep = 1;
      p.real = 1;
    }
    const std::vector<CombatEvent> combat{c.event};
    PedStepInput in = input_at(floor, {0, 0, 0});
    in.combat = combat;
    in.own.player.presence = 1;
    in.own.player.position = {0, 0, 0};
    peds_step(s, 0.01f, in);
    ASSERT_EQ(s.peds.size(), 2u);
    EXPECT_NE(s.peds[0].pending.kind, no_reaction);
    EXPECT_EQ(s.peds[1].pending.kind, no_reaction);
  }
}

TEST(PedsStep, AttentionBarksCorpseFocusAndCuriosity) {
  const auto floor = floor_over(-1000, 1000);
  PedsState s = state_on(one_lane());
  s.spawning_on = false;
  s.peds.reserve(4);
  const auto walker = [&](float x) -> Ped& {
    Ped& p = add_ped(s, {x, 0, 0});
    place_on_lane(p, footways_of(s), 0, x, 1, 0);
    p.keep = 1;
    return p;
  };
  walker(10).vel = {1, 0, 0};
  walker(55);
  for (const float x : {60.0f, 62.0f}) {
    Ped& d = add_ped(s, {x, 0, 0});
    d.keep = 1;
    d.state = activity::Dead{};
    d.vitals.health = 0;
    d.corpse_time = 2;
  }
  const PedId later = s.peds[3].id;
  s.bark_context.barked = s.bark_context.bark_taken = true;
  const std::vector<Vec3> attention{{10, 0, 15}};
  PedStepInput in = input_at(floor, {0, 0, 0});
  in.attention = attention;
  peds_step(s, 1.0f / 30, in);
  // A bubble barks once a tick: the flags left set by the last tick were cleared, so the curious
  // pedestrian's bark of this tick got through, and it was the only one.
  EXPECT_EQ(count_of<sim_event::Bark>(s), 1u);
  EXPECT_TRUE(s.bark_context.barked);
  const auto* watch = std::get_if<activity::Watch>(&s.peds[0].state);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->at, (Vec3{10, 0, 15}));
  EXPECT_EQ(watch->timer, float((s.peds[0].id.value + 1) % 4) + 3 - 1.0f / 30);  // and watched for one step
  EXPECT_EQ(s.corpse_focus.state, CorpseFocusState::focused);
  EXPECT_EQ(s.corpse_focus.ped, later);  // the later of two corpses
  const auto* curious = std::get_if<activity::Curious>(&s.peds[1].state);
  ASSERT_TRUE(curious);
  EXPECT_EQ(curious->at, (Vec3{62, 0, 0}));
  EXPECT_FLOAT_EQ(curious->stop, float((s.peds[1].id.value * 1664525u + 1017233273u) % 15) * 0.1f + 1.5f);
  EXPECT_FALSE(curious->car);
  EXPECT_FALSE(s.peds[1].lane);
  EXPECT_EQ(s.peds[1].curious_ok, 0);
}

}  // namespace
}  // namespace brenvik::game

namespace brenvik::game {
namespace {

TEST(PedsStep, ThreatsMakeSomeCalmPedestriansWatchOrClenchAFist) {
  const auto floor = floor_over(-1000, 1000);
  PedsState s = state_on(one_lane());
  s.spawning_on = false;
  // Many calm walkers around a player who draws attention, each facing the player.
  for (int i = 0; i < 60; ++i) {
    const float x = 20 + static_cast<float>(i % 20), z = static_cast<float>(i / 20) * 5 + 5;
    Ped& p = add_ped(s, {x, 0, z}, std::atan2(20 - x, 0 - z));
    p.keep = 1;
  }
  Ped& afraid = add_ped(s, {21, 0, 1});
  afraid.keep = 1;
  afraid.fear = 3;
  PedStepInput in = input_at(floor, {20, 0, 0});
  in.own.player.presence = 1;
  in.own.player.position = {20, 0, 0};
  in.own.player.draws_attention = 1;
  peds_step(s, 1.0f / 30, in, standing_still());  // the threat phase alone: no handler moves them on
  std::size_t watching = 0, fists = 0, filtered_reacted = 0;
  for (const Ped& p : s.peds) {
    const bool passes = p.id.value * 1432210607u + 1770733523u >= 0x55555556u;
    const auto* w = std::get_if<activity::Watch>(&p.state);
    const auto* fist = std::get_if<activity::Idle>(&p.state);
    if (w) {
      EXPECT_EQ(w->at, (Vec3{20, 0, 0}));
      EXPECT_EQ(w->timer, 2.0f);
      ++watching;
    }
    if (fist) {
      EXPECT_EQ(fist->kind, IdleKind::Fist);
      ++fists;
    }
    if ((w || fist) && !passes) ++filtered_reacted;
  }
  EXPECT_GT(watching, 0u);
  EXPECT_GT(fists, 0u);
  EXPECT_LT(watching + fists, 40u);  // about 2 in 15 watch and 1 in 15 clench, of two thirds
  EXPECT_EQ(filtered_reacted, 0u);
  EXPECT_TRUE(std::holds_alternative<activity::Walk>(s.peds.back().state));  // the afraid one
}

TEST(PedsWantedModels, CollectsEveryFocusPointsModelsWithoutRepeats) {
  PedsState s = state_on(one_lane());
  s.population.requested = {"cast/asked.bnt"};
  s.focus = {FocusPoint{}, FocusPoint{}};
  s.focus[1].position = {3000, 0, 3000};
  const auto names = peds_wanted_models(s);
  // Without a civilian grid the built-in models are wanted, then the requested name.
  EXPECT_EQ(names.size(), 25u);
  EXPECT_EQ(names.back(), "cast/asked.bnt");
  std::unordered_set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
}

// With a civilian grid each focus point may add paths until twelve are wanted: the list and the
// draws are those of asking every focus point in turn, however many there are.
TEST(PedsWantedModels, AnswersAsAskingEveryFocusPoint) {
  // One name a cell (250 m cells from -4500, -2250): the cells around one point hold fewer than
  // twelve names near the corner.
  CivilianGrid grid;
  grid.width = grid.height = 8;
  for (std::uint32_t c = 0; c < 64; ++c) {
    grid.cells.push_back(static_cast<std::uint8_t>(c + 1));
    grid.groups.push_back({"cell", c + 1, {"Name_" + std::to_string(c)}});
  }
  for (const bool with_grid : {true, false})
    for (std::size_t count : {1u, 2u, 5u, 64u}) {
      PedsState s = state_on(one_lane());
      if (with_grid) s.population.civilian_grid = grid;
      // A requested name that a later focus point's cell also names, and a zone model.
      s.population.requested = {"cast/asked.bnt", "cast/Name_20.bnt"};
      s.population.zone_model = "cast/zone.bnt";
      s.rng = core::XorShift64Star::seeded(static_cast<std::uint64_t>(count));
      for (std::size_t i = 0; i < count; ++i) {
        FocusPoint f;
        f.position = {-4400.0f + 250.0f * static_cast<float>(i % 8), 0, -2150.0f + 250.0f * static_cast<float>(i % 5)};
        s.focus.push_back(f);
      }
      PedsState plain = s;
      for (int tick = 0; tick < 3; ++tick) {
        const auto names = peds_wanted_models(s);
        std::vector<std::string> expected;
        for (const FocusPoint& f : plain.focus)
          for (std::string& name : wanted_ped_models(plain.population, f.position.x, f.position.y, f.position.z, plain.rng))
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) expected.push_back(std::move(name));
        SCOPED_TRACE(::testing::Message() << (with_grid ? "grid, " : "no grid, ") << count << " focus points, tick " << tick);
        EXPECT_EQ(names, expected);
        EXPECT_EQ(s.population.wanted, plain.population.wanted);
        EXPECT_EQ(s.rng.state, plain.rng.state);
      }
    }
}

TEST(PedHitByCar, AnUnknownIdDoesNothing) {
  PedsState s = state_on(one_lane());
  add_ped(s, {}).claimed = 1;
  ped_hit_by_car(s, PedId{42}, {1, 1, 1}, {20, 0, 0}, true);
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.peds[0].pos, Vec3{});
}

}  // namespace
}  // namespace brenvik::game

namespace brenvik::game {
namespace {

TEST(PedSpawnRequest, RefusalsAreLoggedAgainAfterASecondOfStepTime) {
  core::log::CaptureSink sink;
  const auto floor = floor_over(-100, 100);
  PedsState s = state_on(one_lane());
  const auto refusals = [&] {
    std::size_t n = 0;
    for (const auto& t : sink.texts()) n += t.starts_with("peds: spawn request refused") ? 1 : 0;
    return n;
  };
  PedSpawnRequest bad;
  bad.model = "models/x.bnt";
  ped_spawn_request(s, bad);
  ped_spawn_request(s, bad);
  EXPECT_EQ(refusals(), 1u);
  for (int i = 0; i < 9; ++i) peds_step(s, 0.1f, input_at(floor, {}));  // 0.9 s
  ped_spawn_request(s, bad);
  EXPECT_EQ(refusals(), 1u);
  peds_step(s, 0.1f, input_at(floor, {}));
  ped_spawn_request(s, bad);
  EXPECT_EQ(refusals(), 2u);
}

TEST(PedsInCellsNear, ListsTheThreeByThreeCellsAroundAPoint) {
  PedsState s = state_on(one_lane());
  for (const float x : {-3.5f, -2.9f, 0.0f, 5.9f, 6.1f}) add_ped(s, {x, 0, 0}).real = 1;
  add_ped(s, {0, 0, 7}).real = 1;
  peds_build_grid(s);
  std::vector<std::uint32_t> near;
  peds_in_cells_near(s, 1, 1, near);  // cells -1..1 in x and z: x in [-3, 6)
  std::sort(near.begin(), near.end());
  EXPECT_EQ(near, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace brenvik::game
