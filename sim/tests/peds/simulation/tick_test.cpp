// The pedestrian tick on the generated city, through its entry: the real pedestrian step with
// the disc's actors behind a fake host and a combat world; models, hits, events, ragdolls, the
// event log, combat targets, obstacles, posing, and a bubble without clips.
#include <gtest/gtest.h>

#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/sim/peds/ped_rig.hpp"
#include "brenvik/sim/peds/simulation/peds_tick.hpp"
#include "brenvik/testkit/allocation_count.hpp"
#include "peds/simulation/peds_fixtures.hpp"

namespace brenvik::sim {
namespace {

namespace act = game::activity;
namespace ev = game::sim_event;

// Plays ticks on a CityPeds and checks what they leave in the PedSim, the combat world and the
// log. Many tests first run 90 ticks, three seconds, so that models load and real pedestrians
// appear, then change one thing, such as a combat event or an activity, and tick again.
// Pedestrians are remembered by id across a tick, since the step may move or remove the entry a
// pointer refers to. Lists such as hits and obstacles describe the latest tick, so they are read
// before the next one.
const FocusItem walker = test::walker(test::city_walk);

// The host's request list grows over all ticks, so a count of 1 after many ticks means the name
// was not asked for again.
std::size_t requests_of(const testkit::sim::FakeAssetHost& host, std::string_view name) {
  return static_cast<std::size_t>(std::ranges::count(host.actor_requests(), name));
}

// Target is a raw actor id: for a pedestrian the caller adds ped_actor_base to its id. The fixed
// direction along x is compared later with the one in the resulting hit.
game::CombatEvent hit_on(std::uint32_t target, float damage, std::uint8_t part, Vec3 at) {
  game::HitEvent h;
  h.target = target;
  h.attacker = 0;
  h.amount = damage;
  h.point = at;
  h.direction = {1, 0, 0};
  h.part = part;
  return {game::combat_event::hit, h};
}

TEST(PedTick, ModelsLoadOrFailAndEachNameIsAskedOnce) {
  test::DebugLog debug;
  core::log::CaptureSink sink;
  test::CityPeds city;
  // Set before the first tick, because the request may go out in that tick.
  city.host.fail("cast/genericfemale.bnt", "broken");
  city.tick(walker, 90);
  ASSERT_TRUE(city.sim.clips);
  EXPECT_EQ(requests_of(city.host, "cast/genericmale.bnt"), 1u);
  EXPECT_EQ(requests_of(city.host, "cast/genericfemale.bnt"), 1u);
  for (const std::string& name : city.host.actor_requests()) {
    EXPECT_EQ(requests_of(city.host, name), 1u) << name;
    // The name stays in the set whether its load succeeded or failed, so a failed actor is not
    // asked for again.
    EXPECT_TRUE(city.sim.requested_actors.contains(name));
  }
  EXPECT_TRUE(sink.contains("peds: cast/genericmale.bnt ready"));
  // The failure is reported once, not on each of the 90 ticks.
  EXPECT_EQ(std::ranges::count(sink.texts(), std::string("peds: cast/genericfemale.bnt: broken")), 1);
  const auto male = game::ped_model_find(city.sim.peds.population, "cast/genericmale.bnt");
  ASSERT_TRUE(male);
  // at() would throw if the model had no entry, so this checks both the presence and the flag.
  EXPECT_EQ(city.sim.model_ready.at(*male), 1);
  EXPECT_TRUE(city.sim.model_parts.contains(*male));
  // A failed name may or may not have a key in the population. If it has one, the model must not
  // count as ready.
  if (const auto female = game::ped_model_find(city.sim.peds.population, "cast/genericfemale.bnt")) {
    EXPECT_FALSE(city.sim.model_ready.contains(*female));
  }
  // The female actor failed, so the male model alone is left in both lists for spawning to draw
  // on.
  EXPECT_EQ(city.sim.model_keys, (std::vector<std::uint64_t>{*male}));
  EXPECT_EQ(city.sim.civilian_models, (std::vector<std::uint64_t>{*male}));
  // No requests of a failed model stay queued.
  for (const auto& r : city.sim.peds.spawn_requests) EXPECT_NE(r.model, std::optional<std::string>("cast/genericfemale.bnt"));
}

TEST(PedTick, AFailedActorsScriptedSpawnsAreDropped) {
  test::CityPeds city;
  city.host.fail("cast/cop3.bnt", "broken");
  game::PedSpawnRequest request;
  // A request can name its model directly, so this actor is asked for because a spawn in the queue
  // wants it.
  request.model = "cast/cop3.bnt";
  request.position = test::city_walk;
  game::ped_spawn_request(city.sim.peds, std::move(request));
  ASSERT_EQ(city.sim.peds.spawn_requests.size(), 1u);
  // Enough ticks for the request to go out, the failure to come back and the queue to be purged.
  city.tick(walker, 5);
  EXPECT_EQ(requests_of(city.host, "cast/cop3.bnt"), 1u);
  EXPECT_TRUE(city.sim.peds.spawn_requests.empty());
  // The failed actor leaves no model behind in the population either.
  EXPECT_FALSE(game::ped_model_find(city.sim.peds.population, "cast/cop3.bnt"));
}

TEST(PedTick, AskingForTheWantedActorsAllocatesNothingOnceSteady) {
  for (const int players : {1, 4}) {
    test::CityPeds city;
    std::vector<FocusItem> focus;
    // The players stand 600 m apart along x: with four of them at 0, 600, 1200 and 1800 m from the
    // walk.
    for (int i = 0; i < players; ++i) focus.push_back(test::walker(test::city_walk + Vec3{600.0f * i, 0, 0}));
    city.tick(focus, 30);  // every name asked for and answered
    const std::size_t asked = city.host.actor_requests().size();
    testkit::start_counting_allocations();
    for (int i = 0; i < 100; ++i) request_actors(city.sim, city.host);
    // The count is taken before the checks below, whose messages may allocate themselves.
    const std::size_t allocations = testkit::stop_counting_allocations();
    // The sum over 100 calls has to be zero, so a single allocation in any one of them fails the
    // test.
    EXPECT_EQ(allocations, 0u) << players << " players: " << allocations / 100.0 << " a call";
    // Shows that the calls were quiet because nothing was left to ask for, and that they asked for
    // nothing twice.
    EXPECT_EQ(city.host.actor_requests().size(), asked);
  }
}

TEST(PedTick, CombatHitsOnPedestriansBecomeHitsWithTheirStrength) {
  test::CityPeds city;
  city.tick(walker, 90);
  game::Ped* target = city.real_ped();
  ASSERT_NE(target, nullptr);
  const PedId id = target->id;
  // Velocity and position are copied now, since the tick below moves the pedestrian and target may
  // no longer be valid.
  const Vec3 velocity = target->vel;
  const Vec3 at = target->pos;
  city.combat.events = {hit_on(id.value + game::ped_actor_base, 0, 2, at),
                        hit_on(id.value + game::ped_actor_base, 4, 5, at),
                        hit_on(id.value + game::ped_actor_base, -3, 255, at),
                        hit_on(id.value + game::ped_actor_base, 9.5f, 1, at),
                        hit_on(id.value, 5, 1, at),                          // a combat character
                        hit_on(0x3FFFFFFF, 5, 1, at),                        // below the pedestrians
                        hit_on(game::ped_actor_base + 999999, 5, 1, at)};    // a pedestrian that is gone
  city.tick(walker);
  // Four of the seven events count. The last three name no present pedestrian and are passed over
  // without an error.
  ASSERT_EQ(city.sim.hits.size(), 4u);
  // The strength is held between 1 and 2: damage 0 and -3 give 1, damage 4 and 9.5 give 2. The
  // hits keep the order of the events, and the part passes through unchanged, 255 included.
  const std::vector<std::pair<float, std::uint8_t>> expected{{1.0f, 2}, {2.0f, 5}, {1.0f, 255}, {2.0f, 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    const PedHit& h = city.sim.hits[i];
    EXPECT_EQ(h.ped, id);
    EXPECT_EQ(h.strength, expected[i].first);
    EXPECT_EQ(h.part, expected[i].second);
    EXPECT_EQ(h.point, at);
    EXPECT_EQ(h.direction, (Vec3{1, 0, 0}));
    EXPECT_EQ(h.velocity, velocity);  // before the step moved it
  }
  // The step took them too: the tick's events say so, and the state's own list is empty again.
  EXPECT_TRUE(std::ranges::any_of(city.sim.events, [&](const game::SimEvent& e) {
    const auto* hurt = std::get_if<ev::Hurt>(&e);
    return hurt && hurt->ped == id;
  }));
  EXPECT_TRUE(city.sim.peds.events.empty());
  city.combat.events.clear();
  city.tick(walker);
  // The list is rebuilt each tick, so the earlier hits do not linger once the combat events are
  // gone.
  EXPECT_TRUE(city.sim.hits.empty());
}

TEST(PedTick, ACarHitAndAShotKillMakePosedRagdollsAndLoggedEvents) {
  test::DebugLog debug;
  core::log::CaptureSink sink;
  test::CityPeds city;
  // Seen from 30 m above, every pedestrian within 40 m is in view.
  FocusItem above = walker;
  above.camera = FocusCamera{1, test::city_walk + Vec3{0, 30, 0}, {0, -1, 0}};
  city.tick(above, 90);
  game::Ped* struck = city.real_ped(30);
  ASSERT_NE(struck, nullptr);
  const PedId run_over = struck->id;
  // A second player's car drives into it.
  const std::vector<FocusItem> players{above, test::driver(struck->pos - Vec3{1.5f, 0, 0}, {8, 0, 0})};
  // The loop runs through all pedestrians and keeps the last that fits: real, not the one run
  // over, not already down, and within the 40 m the camera sees.
  game::Ped* shot = nullptr;
  for (game::Ped& p : city.sim.peds.peds)
    if (p.real && p.id != run_over && !game::in_down_group(p.state) && game::distance(p.pos, test::city_walk) < 40)
      shot = &p;
  ASSERT_NE(shot, nullptr);
  const PedId killed = shot->id;
  // Placed before the tick, so that the shot and the car strike in the same step. The damage of
  // 100 is meant to kill, and the point lies 1.3 m above the pedestrian's position.
  city.combat.events = {hit_on(killed.value + game::ped_actor_base, 100, 1, shot->pos + Vec3{0, 1.3f, 0})};
  // Drops the lines of the first 90 ticks, so the counts at the end cover the tick of the impact
  // and the five after it.
  sink.clear();
  city.tick(players);
  city.combat.events.clear();
  EXPECT_TRUE(std::ranges::any_of(city.sim.events, [&](const game::SimEvent& e) {
    const auto* hurt = std::get_if<ev::Hurt>(&e);
    return hurt && hurt->ped == run_over && std::holds_alternative<game::hurt::PlayerCar>(hurt->cause);
  }));
  // Both ragdolls exist right after the tick of the impact, not one tick later.
  EXPECT_TRUE(city.sim.ragdoll_world.active_ragdolls.contains(run_over));
  EXPECT_TRUE(city.sim.ragdoll_world.active_ragdolls.contains(killed));
  // The car is left out from here on, and the combat events are cleared, so these ticks pose the
  // two ragdolls without new blows.
  city.tick(above, 5);
  for (const PedId id : {run_over, killed}) {
    SCOPED_TRACE(id.value);
    const auto entry = city.sim.pose_cache.poses.find(id);
    ASSERT_NE(entry, city.sim.pose_cache.poses.end());
    // Falling pedestrians have to be posed like the others, with no infinite or NaN rotation from
    // the physics.
    EXPECT_TRUE(entry->second.posed);
    for (const auto& q : entry->second.pose.rotations) EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.w));
  }
  // Hurt is logged; Spawned, Despawned and Bark never are.
  EXPECT_GE(test::count_starting(sink, "peds: Hurt"), 1u);
  EXPECT_EQ(test::count_starting(sink, "peds: Spawned"), 0u);
  EXPECT_EQ(test::count_starting(sink, "peds: Despawned"), 0u);
  EXPECT_EQ(test::count_starting(sink, "peds: Bark"), 0u);
}

// Two players 300 m apart: the pedestrians around the second one, whom the first cannot see, are
// posed and go limp when shot, as they would for a bubble's only player.
TEST(PedTick, PedestriansArePosedAndGoLimpNearEveryPlayerNotOnlyTheFirst) {
  test::CityPeds city;
  FocusItem above = walker;
  above.camera = FocusCamera{1, test::city_walk + Vec3{0, 30, 0}, {0, -1, 0}};
  FocusItem first = test::walker(test::city_walk + Vec3{0, 0, -300});
  // The first player's camera looks along negative z, away from the second player, so nothing near
  // the second is in its view.
  first.camera = FocusCamera{1, first.position + Vec3{0, 1.7f, 0}, {0, 0, -1}};
  // The order matters: a tick that served the first player alone would leave the pedestrians
  // around the second unposed.
  const std::vector<FocusItem> players{first, above};
  city.tick(players, 90);
  std::size_t near = 0, posed = 0;
  for (const game::Ped& p : city.sim.peds.peds) {
    if (!p.real || game::distance(p.pos, test::city_walk) > 40) continue;
    ++near;
    const auto entry = city.sim.pose_cache.poses.find(p.id);
    if (entry != city.sim.pose_cache.poses.end() && entry->second.posed) ++posed;
  }
  // Without this check, the equality below would hold with no pedestrian near at all.
  ASSERT_GT(near, 0u);
  EXPECT_EQ(posed, near);
  game::Ped* shot = city.real_ped(30);
  ASSERT_NE(shot, nullptr);
  const PedId killed = shot->id;
  city.combat.events = {hit_on(killed.value + game::ped_actor_base, 100, 1, shot->pos + Vec3{0, 1.3f, 0})};
  // Both players are passed again, so the ragdoll has to come from the second player's
  // surroundings.
  city.tick(players);
  city.combat.events.clear();
  EXPECT_TRUE(city.sim.ragdoll_world.active_ragdolls.contains(killed));
}

TEST(PedTick, TheEventLogNamesEveryKindButSpawnsDespawnsAndBarks) {
  test::DebugLog debug;
  core::log::CaptureSink sink;
  test::CityPeds city;
  city.tick(walker, 3);
  const Vec3 at = test::city_walk;
  // The first three kinds are the ones left out of the log. The loops below split the list at
  // index 3, so a new logged kind belongs after them.
  const std::vector<game::SimEvent> queued = {ev::Spawned{PedId{77}},
                                              ev::Despawned{PedId{78}},
                                              ev::Bark{PedId{79}, game::BarkKind::Panic, 1, 0, at},
                                              ev::Hurt{PedId{80}, game::hurt::Other{}, at, false},
                                              ev::Witness{PedId{81}, game::Crime::Assault, at},
                                              ev::Panic{PedId{82}, at},
                                              ev::Dropped{PedId{83}, at, {}},
                                              ev::Sound{PedId{84}, "scream", at},
                                              ev::Dismounted{PedId{85}, at}};
  // Puts the events into the pedestrian state as if a step had left them there, and the next tick
  // hands them on.
  city.sim.peds.events = queued;
  // Cleared after the events are queued and before the tick, so the lines read below come from
  // that tick.
  sink.clear();
  city.tick(walker);
  std::vector<std::string> logged;
  // Keeps the lines that name a pedestrian and leaves out others, such as those on models.
  for (const std::string& t : sink.texts())
    if (t.starts_with("peds: ") && t.find("PedId(") != std::string::npos) logged.push_back(t);
  std::vector<std::string> expected;
  for (std::size_t i = 3; i < queued.size(); ++i) expected.push_back("peds: " + game::debug_text(queued[i]));
  // Each expected line is looked for on its own and not compared as a list, because the step may
  // log events of its own in between.
  for (const std::string& e : expected) EXPECT_TRUE(std::ranges::find(logged, e) != logged.end()) << e;
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(std::ranges::find(logged, "peds: " + game::debug_text(queued[i])) == logged.end());
  // The events moved to the simulation with the step's own.
  for (const game::SimEvent& e : queued) EXPECT_TRUE(std::ranges::find(city.sim.events, e) != city.sim.events.end());
}

TEST(PedTick, TargetsAreThePedestriansWithin60MetresAndObstaclesLieOffTheirLanes) {
  test::CityPeds city;
  city.tick(walker, 90);
  const auto& bodies = city.combat.combat.bodies;
  ASSERT_FALSE(bodies.empty());
  std::size_t far_real = 0;
  // 62 m leaves 2 m of slack over the radius in the test's name. A pedestrian between 60 and 62 m
  // may be a target or not without failing the test.
  for (const game::Ped& p : city.sim.peds.peds) far_real += p.real && game::distance(p.pos, test::city_walk) > 62;
  for (const auto& body : bodies) {
    ASSERT_GE(body.id, game::ped_actor_base);
    // Undoes the offset that turns a pedestrian's id into an actor id. The check above comes first
    // because a smaller id would wrap around in the unsigned subtraction.
    const PedId id{body.id - game::ped_actor_base};
    const auto ped = std::ranges::find(city.sim.peds.peds, id, &game::Ped::id);
    ASSERT_NE(ped, city.sim.peds.peds.end());
    EXPECT_LE(game::distance(ped->pos, test::city_walk), 62.0f);
  }
  EXPECT_GT(far_real, 0u) << "no real pedestrian beyond the target radius to leave out";

  // One pedestrian lying Down in the road; the walkers on their lanes are no obstacles.
  game::Ped* lying = city.real_ped();
  ASSERT_NE(lying, nullptr);
  const PedId down = lying->id;
  // Changed straight in the state between two ticks. The lane is cleared as well, so the
  // pedestrian lies off its lane.
  game::enter_activity(*lying, act::Down{30});
  lying->lane.reset();
  city.tick(walker);
  // Looks the pedestrian up again by id, since lying may point to another entry, or to none, after
  // the tick.
  const auto ped_at = [&](PedId id) { return std::ranges::find(city.sim.peds.peds, id, &game::Ped::id); };
  ASSERT_NE(ped_at(down), city.sim.peds.peds.end());
  ASSERT_TRUE(std::holds_alternative<act::Down>(ped_at(down)->state));
  // Positions are compared exactly. That works because obstacles are built from the positions
  // after the step, which are the ones read here.
  const auto obstacle = std::ranges::find(city.sim.obstacles, ped_at(down)->pos, &PedObstacle::position);
  ASSERT_NE(obstacle, city.sim.obstacles.end());
  EXPECT_EQ(obstacle->kind, obstacle_lying);
  EXPECT_EQ(obstacle->half_length, 0.5f);
  EXPECT_EQ(obstacle->half_width, 0.5f);
  std::size_t walking_on_lanes = 0;
  for (const game::Ped& p : city.sim.peds.peds) {
    // Walkers with a lane keep to the pavement and are left out of the obstacles; pedestrians in
    // other activities are passed over here.
    if (!p.real || !p.lane || !std::holds_alternative<act::Walk>(p.state)) continue;
    ++walking_on_lanes;
    EXPECT_EQ(std::ranges::find(city.sim.obstacles, p.pos, &PedObstacle::position), city.sim.obstacles.end());
  }
  // Makes sure the loop above tested at least one walker.
  EXPECT_GT(walking_on_lanes, 0u);
  for (const PedObstacle& o : city.sim.obstacles) EXPECT_TRUE(o.kind == obstacle_lying || o.kind == obstacle_walker);
}

TEST(PedTick, CrossingAndReturningWalkersOnTheirLanesAreObstaclesAndTheDeadLie) {
  test::CityPeds city;
  city.tick(walker, 90);
  // Three real walkers on their lanes: one starts crossing, one heads back to the pavement, one dies
  // off its lane.
  std::vector<game::Ped*> chosen;
  // The pointers hold until the next tick, so all three pedestrians are changed before it.
  // Requiring a lane here makes it valid to read chosen[1]'s lane below.
  for (game::Ped& p : city.sim.peds.peds)
    if (p.real && !p.ride && p.lane && std::holds_alternative<act::Walk>(p.state) && chosen.size() < 3)
      chosen.push_back(&p);
  ASSERT_EQ(chosen.size(), 3u);
  // The ids are taken now, because the pointers are of no use after the tick.
  const PedId crossing = chosen[0]->id, returning = chosen[1]->id, dead = chosen[2]->id;
  const Vec3 ahead{40, 0, 0};
  // The far side is 40 m away, more than a walker covers in one tick, so the pedestrian is still
  // crossing when it is checked.
  game::enter_activity(*chosen[0], act::Cross{chosen[0]->pos, chosen[0]->pos + ahead, {}, game::cross_pace::Hold{}});
  act::ToPavement back;
  back.lane = *chosen[1]->lane;
  // The way back is 40 m long too, so it does not end within the tick.
  back.to = back.waypoint = chosen[1]->pos + ahead;
  back.timer = 30;
  game::enter_activity(*chosen[1], back);
  game::enter_activity(*chosen[2], act::Dead{});
  // Only the dead pedestrian loses its lane. The other two keep theirs, which shows that the
  // activity and not the missing lane makes them obstacles.
  chosen[2]->lane.reset();
  city.tick(walker);
  // The state argument is used for its type alone: decltype names the activity that the pedestrian
  // must still be in after the tick. If the step had moved it on, the obstacle's kind would say
  // nothing.
  const auto expect_obstacle = [&](PedId id, std::uint8_t kind, auto state) {
    SCOPED_TRACE(id.value);
    const auto ped = std::ranges::find(city.sim.peds.peds, id, &game::Ped::id);
    ASSERT_NE(ped, city.sim.peds.peds.end());
    ASSERT_TRUE(std::holds_alternative<decltype(state)>(ped->state)) << game::debug_text(ped->state);
    const auto obstacle = std::ranges::find(city.sim.obstacles, ped->pos, &PedObstacle::position);
    ASSERT_NE(obstacle, city.sim.obstacles.end());
    EXPECT_EQ(obstacle->kind, kind);
    // The velocity is the one after the step, like the position used to find the obstacle.
    EXPECT_EQ(obstacle->velocity, ped->vel);
  };
  expect_obstacle(crossing, obstacle_walker, act::Cross{});
  expect_obstacle(returning, obstacle_walker, act::ToPavement{});
  expect_obstacle(dead, obstacle_lying, act::Dead{});
}

TEST(PedTick, WithoutClipsPedestriansStillStepSpawnAndReport) {
  core::log::CaptureSink sink;
  test::CityPeds city;
  // Brings about the state that a failed clip load leaves: the pedestrians are there, but no rigs
  // to pose them.
  city.sim.clips.reset();
  // Turns on the profile line that is counted below.
  city.sim.profile = true;
  city.tick(walker, 180);
  EXPECT_NE(city.real_ped(), nullptr);
  EXPECT_GT(city.sim.peds.stats.steps, 0u);
  // Nothing can be posed without rigs, so the cache gets no entries even though pedestrians are
  // real.
  EXPECT_TRUE(city.sim.pose_cache.poses.empty());
  EXPECT_EQ(city.sim.pose_cache.posed, 0u);
  // The combat targets do not depend on the clips, so pedestrians can still be shot.
  EXPECT_FALSE(city.combat.combat.bodies.empty());
  EXPECT_GE(test::count_starting(sink, "peds: "), 1u);
  // Just one profile line is expected in the 180 ticks, which are six simulated seconds.
  EXPECT_EQ(std::ranges::count_if(sink.texts(), [](const std::string& t) { return t.find(" records (") != std::string::npos; }),
            1);
  // A shot kill makes no ragdoll.
  game::Ped* shot = city.real_ped();
  ASSERT_NE(shot, nullptr);
  city.combat.events = {hit_on(shot->id.value + game::ped_actor_base, 100, 1, shot->pos)};
  city.tick(walker);
  EXPECT_TRUE(city.sim.ragdoll_world.active_ragdolls.empty());
  // The hit itself is still taken from the combat world, so it is the missing rigs and not a lost
  // shot that leaves the ragdoll list empty.
  EXPECT_EQ(city.sim.hits.size(), 1u);
}

}  // namespace
}  // namespace brenvik::sim
