/*
 * Checks the operations on a PedsState one at a time: spawning, removal, commands, claims, hits,
 * barks, moving the origin, changing the footway graph and taking over pedestrians. A test builds
 * its own state from the fixtures, calls the operation directly, then reads both the changed
 * fields and the event queue. Events pile up in the state across calls, so a test that wants to
 * see only the latest ones clears the queue first. Ids are drawn from a counter that starts at 1,
 * which is why several tests can name an id before its pedestrian exists.
 */
#include "brenvik/game/peds/mod/operations.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "brenvik/core/log.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/testkit/non_finite.hpp"
#include "peds_fixtures.hpp"

namespace brenvik::game {
namespace {

using namespace peds_fixtures;

template <class E>
std::vector<E> events_of(const PedsState& s) {
  // Copies the matching events in queue order, so an index into the result follows the order of
  // sending and the copies outlive a later clear of the queue.
  std::vector<E> out;
  for (const auto& e : s.events)
    if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
  return out;
}

// Without a model the request has no named file to wait for, and in these tests it spawns within
// the same call.
PedSpawnRequest request_at(Vec3 at, std::optional<std::string> model = std::nullopt, float heading = 0) {
  PedSpawnRequest r;
  r.model = std::move(model);
  r.position = at;
  r.heading = heading;
  return r;
}

TEST(PedSpawnRequest, RefusesBadModelPathsWithoutTakingAnId) {
  core::log::CaptureSink sink;
  PedsState s = state_on(one_lane());
  // The list covers a wrong folder, a step up, an empty name, a space, a wrong extension and a
  // subfolder. The long name has 26 + 7 = 33 characters, one more than the 32 accepted below.
  const char* refused[] = {"models/ped.bnt", "cast/../x.bnt", "cast/.bnt", "cast/a b.bnt", "cast/ped.bntx",
                           "cast/abcdefghijklmnopqrstuvwxyz0123456.bnt", "cast/ped/x.bnt", ""};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ped_spawn_request(s, request_at({}, path)), PedId{0});
  }
  // The checks run before an id is drawn, so the counter still stands at its first value.
  EXPECT_EQ(s.next_id, 1u);
  EXPECT_TRUE(s.spawn_requests.empty());
  EXPECT_TRUE(s.population.requested.empty());
  EXPECT_TRUE(s.events.empty());
  // Logged once for the whole burst: the log is held to one line a second of step time.
  std::size_t lines = 0;
  // No step runs between the calls, so step time stands still and all the refusals fall within the
  // same second.
  for (const auto& t : sink.texts()) lines += t.starts_with("peds: spawn request refused") ? 1 : 0;
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(valid_ped_model_path("CAST/Ped_Male_01.BNT"));
  EXPECT_TRUE(valid_ped_model_path("cast/abcdefghijklmnopqrstuvwxyz012345.bnt"));  // 32
}

TEST(PedSpawnRequest, RefusesAPositionOrHeadingThatIsNotFinite) {
  struct Case {
    Vec3 at;
    float heading;
  };
  std::vector<Case> cases;
  // Each case spoils either the heading or the position and leaves the other valid, so neither
  // check can hide behind the other.
  for (float v : testkit::non_finite_values) cases.push_back({{0, 0, 0}, v});
  for (const Vec3& at : testkit::non_finite_points()) cases.push_back({at, 0});
  PedsState s = state_on(one_lane());
  for (const Case& c : cases) {
    // The trace shows the heading only; a failure traced as 0 comes from one of the position
    // cases.
    SCOPED_TRACE(c.heading);
    EXPECT_EQ(ped_spawn_request(s, request_at(c.at, "cast/ped_male_02.bnt", c.heading)), PedId{0});
  }
  EXPECT_EQ(s.next_id, 1u);
  EXPECT_TRUE(s.peds.empty());
  EXPECT_TRUE(s.spawn_requests.empty());
  EXPECT_TRUE(s.population.requested.empty());
  EXPECT_TRUE(s.events.empty());
  // The control: the same model with finite values is accepted, and id 1 shows that the refusals
  // used none up.
  EXPECT_EQ(ped_spawn_request(s, request_at({1, 0, 0}, "cast/ped_male_02.bnt", 0.5f)), PedId{1});
}

TEST(PedSpawnRequest, AnUnloadedModelIsSkippedAndTheOthersGoOn) {
  PedsState s = state_on(one_lane());
  // This model is not among the four of the fixture, so the request keeps its id and stays queued
  // while the next one spawns.
  const PedId waiting = ped_spawn_request(s, request_at({10, 0, 0}, "cast/ped_male_07.bnt"));
  const PedId loaded = ped_spawn_request(s, request_at({20, 0, 0}, "Cast/Ped_Male_02.bnt"));
  EXPECT_EQ(waiting, PedId{1});
  EXPECT_EQ(loaded, PedId{2});
  ASSERT_EQ(s.peds.size(), 1u);
  EXPECT_EQ(s.peds[0].id, loaded);
  // Index 1 is the second model of the fixture, found although the request spells the path with
  // capitals.
  EXPECT_EQ(s.peds[0].model, 1u);
  EXPECT_EQ(s.spawn_requests.size(), 1u);
  // Names are stored in lower case and in order of request, and a model that is already loaded is
  // listed too.
  EXPECT_EQ(s.population.requested, (std::vector<std::string>{"cast/ped_male_07.bnt", "cast/ped_male_02.bnt"}));
  // Loaded later: a later pass fulfils it.
  ped_model_add(s.population, ped_model_entry("cast/ped_male_07.bnt"));
  // Adding the model does not spawn anything by itself; the queued request is fulfilled by this
  // pass.
  peds_spawn_pending(s);
  ASSERT_EQ(s.peds.size(), 2u);
  // The list follows the order of spawning, not of ids: id 1 comes after id 2 here.
  EXPECT_EQ(s.peds[1].id, waiting);
  EXPECT_EQ(events_of<sim_event::Spawned>(s).size(), 2u);
}

TEST(PedSpawnRequest, AFailedModelDropsItsRequestsSilently) {
  PedsState s = state_on(one_lane());
  ped_spawn_request(s, request_at({}, "cast/gone.bnt"));
  ped_spawn_request(s, request_at({}, "cast/GONE.bnt"));
  ped_spawn_request(s, request_at({}, "cast/other.bnt"));
  ASSERT_EQ(s.spawn_requests.size(), 3u);
  // The match ignores case, so both spellings go with one call. The name leaves the requested list
  // as well, and no event is sent because nothing had spawned.
  peds_model_failed(s, "CAST/gone.bnt");
  ASSERT_EQ(s.spawn_requests.size(), 1u);
  EXPECT_EQ(*s.spawn_requests[0].model, "cast/other.bnt");
  EXPECT_EQ(s.population.requested, (std::vector<std::string>{"cast/other.bnt"}));
  EXPECT_TRUE(s.events.empty());
}

TEST(PedSpawnRequest, HoldsAtMost64RequestsAnd64Names) {
  PedsState s = state_on(one_lane());
  // One repeated name keeps the name list at a single entry, so only the limit on requests can
  // refuse the 65th call.
  for (int i = 0; i < 64; ++i) EXPECT_NE(ped_spawn_request(s, request_at({}, "cast/gone.bnt")), PedId{0});
  EXPECT_EQ(ped_spawn_request(s, request_at({}, "cast/gone.bnt")), PedId{0});
  EXPECT_EQ(s.spawn_requests.size(), 64u);
  PedsState t = state_on(one_lane());
  for (int i = 0; i < 64; ++i) {
    EXPECT_NE(ped_spawn_request(t, request_at({}, "cast/m" + std::to_string(i) + ".bnt")), PedId{0});
    // Failing a name that was never requested must leave the others in place; otherwise the name
    // list would not reach 64.
    peds_model_failed(t, "cast/nothing.bnt");
    // Emptying the queue each time keeps the request limit out of play, so the refusal below comes
    // from the 65th name alone.
    t.spawn_requests.clear();
  }
  EXPECT_EQ(ped_spawn_request(t, request_at({}, "cast/one_more.bnt")), PedId{0});
  EXPECT_NE(ped_spawn_request(t, request_at({}, "cast/m3.bnt")), PedId{0});  // already named
}

TEST(PedSpawnRequest, PutsThePedestrianOnTheNearestLaneFacingItsHeading) {
  PedsState s = state_on(one_lane());
  // Ids 3 and 4 are entered before they are given out. The third and fourth spawns look themselves
  // up in these sets and come out held and riding.
  s.held_ids.insert(3);
  s.rider_ids.insert(4);
  const float west = -1.5707964f;  // facing -x
  ped_spawn_request(s, request_at({30, 0, 0.5f}, std::nullopt, 1.5707964f));
  // At z = -3 the lane is still within the 15 m search, so it is found, but the sideways offset of
  // -3 is cut to -1.1.
  ped_spawn_request(s, request_at({40, 0, -3.0f}, std::nullopt, west));
  ped_spawn_request(s, request_at({50, 0, 0}));
  PedSpawnRequest rider = request_at({60, 0, 0});
  rider.command = ped_commands::Hold{};  // wandering would look for a lane within 15 m
  ped_spawn_request(s, rider);
  ped_spawn_request(s, request_at({50, 0, 30}));  // no lane within 15 m
  ASSERT_EQ(s.peds.size(), 5u);
  const Ped& a = s.peds[0];
  ASSERT_TRUE(a.lane);
  // The lane starts at x = 0 and runs along +x, so the distance along it equals x.
  EXPECT_NEAR(a.s, 30, 1e-3);
  // The direction comes from the heading: facing +x goes with the lane and gives 1, facing -x
  // gives -1 below.
  EXPECT_EQ(a.dir, 1.0f);
  EXPECT_EQ(a.real, 1);
  // The lane runs +x: its side vector (-t.z, 0, t.x) is +z.
  EXPECT_NEAR(a.lat, 0.5f, 1e-4);
  EXPECT_NEAR(a.home_lat, 0.5f, 1e-4);
  const Ped& b = s.peds[1];
  EXPECT_EQ(b.dir, -1.0f);
  EXPECT_FLOAT_EQ(b.lat, -1.1f);  // clamped
  EXPECT_EQ(s.peds[2].held, 1);
  EXPECT_TRUE(s.peds[3].ride.has_value());
  // A rider gets no lane, even though it spawns right on one.
  EXPECT_FALSE(s.peds[3].lane.has_value());
  EXPECT_FALSE(s.peds[4].lane.has_value());
}

TEST(PedSpawnRequest, AppliesTheInitialCommandAndCopiesKeepAndScripted) {
  PedsState s = state_on(one_lane());
  PedSpawnRequest r = request_at({10, 0, 0});
  r.command = ped_commands::GoTo{{5, 0, 5}, true};
  r.keep = 1;
  r.scripted = 1;
  ped_spawn_request(s, r);
  ASSERT_EQ(s.peds.size(), 1u);
  // The command is turned into the activity of the same kind, with its point and flag carried
  // over, in place of the default wandering.
  EXPECT_EQ(s.peds[0].state, PedActivity(activity::GoTo{{5, 0, 5}, true}));
  EXPECT_EQ(s.peds[0].keep, 1);
  EXPECT_EQ(s.peds[0].scripted, 1);
}

TEST(PedRemove, RemovesRequestsAndPedestriansAndIgnoresUnknownIds) {
  PedsState s = state_on(one_lane());
  const PedId pending = ped_spawn_request(s, request_at({}, "cast/gone.bnt"));
  const PedId other = ped_spawn_request(s, request_at({}, "cast/gone2.bnt"));
  const PedId live = ped_spawn_request(s, request_at({10, 0, 0}));
  // Drops the Spawned event of the live pedestrian, so that the queue shows only what removal
  // sends.
  s.events.clear();
  s.held_ids.insert(live.value);
  // A request that never spawned goes without a Despawned event, since no Spawned event announced
  // it.
  ped_remove(s, pending);
  EXPECT_EQ(s.spawn_requests.size(), 1u);
  EXPECT_EQ(s.spawn_requests[0].id, other);
  EXPECT_TRUE(s.events.empty());
  ped_remove(s, PedId{999});
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.peds.size(), 1u);
  ped_remove(s, live);
  EXPECT_TRUE(s.peds.empty());
  // The id must leave the set together with the pedestrian, or the set would go on naming one that
  // is gone.
  EXPECT_FALSE(s.held_ids.contains(live.value));
  EXPECT_EQ(events_of<sim_event::Despawned>(s), (std::vector<sim_event::Despawned>{{live}}));
}

TEST(PedsDropAmbient, SparesHeldScriptedAndKeep) {
  PedsState s = state_on(one_lane());
  add_ped(s, {1, 0, 0});
  // add_ped returns a reference into a vector, which the next add_ped may move. It is used here
  // within one statement and must not be kept across another add.
  add_ped(s, {2, 0, 0}).held = 1;
  add_ped(s, {3, 0, 0}).scripted = 1;
  add_ped(s, {4, 0, 0}).keep = 1;
  add_ped(s, {5, 0, 0});
  PedSpawnRequest ambient = request_at({});
  PedSpawnRequest scripted = ambient, kept = ambient;
  scripted.scripted = 1;
  kept.keep = 1;
  // Placed in the queue directly, without ped_spawn_request, so nothing tries to spawn them first.
  s.spawn_requests = {ambient, scripted, kept, ambient};
  peds_drop_ambient(s);
  std::vector<float> xs;
  for (const Ped& p : s.peds) xs.push_back(p.pos.x);
  // Sorted so that the check does not depend on the order in which removal leaves the survivors.
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(xs, (std::vector<float>{2, 3, 4}));
  // One each for the pedestrians at x = 1 and x = 5; the two dropped requests send nothing.
  EXPECT_EQ(events_of<sim_event::Despawned>(s).size(), 2u);
  ASSERT_EQ(s.spawn_requests.size(), 2u);
  EXPECT_EQ(s.spawn_requests[0].scripted, 1);
  EXPECT_EQ(s.spawn_requests[1].keep, 1);
}

TEST(PedCommandAndClaim, ActOnTheFirstPedestrianWithTheIdOnly) {
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {10, 0, 0});
  p.vel = {1, 0, 0};
  const PedId id = p.id;
  ped_command(s, id, ped_commands::Hold{});
  EXPECT_TRUE(std::holds_alternative<activity::Hold>(s.peds[0].state));
  // Holding also stops the pedestrian at once: the velocity of 1 m/s set above is gone.
  EXPECT_EQ(s.peds[0].vel, Vec3{});
  ped_command(s, PedId{77}, ped_commands::Flee{{0, 0, 0}});
  EXPECT_TRUE(std::holds_alternative<activity::Hold>(s.peds[0].state));
  EXPECT_FALSE(ped_claim(s, id));  // not knocked down
  s.peds[0].state = activity::Knocked{};
  s.peds[0].released = 1;
  EXPECT_TRUE(ped_claim(s, id));
  EXPECT_EQ(s.peds[0].claimed, 1);
  // A new claim clears the mark of an earlier release.
  EXPECT_EQ(s.peds[0].released, 0);
  EXPECT_FALSE(ped_claim(s, id));  // once
  EXPECT_FALSE(ped_claim(s, PedId{77}));
  // The dead can be claimed as well as the knocked down. The reference p may dangle from here on,
  // which is why the id was copied earlier.
  Ped& dead = add_ped(s, {});
  dead.state = activity::Dead{};
  EXPECT_TRUE(ped_claim(s, dead.id));
}

TEST(PedHitByCar, KillsAbove7MetresASecondOnceWithOneSound) {
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {});
  p.state = activity::Knocked{};
  const PedId id = p.id;
  ped_hit_by_car(s, id, {1, 2, 3}, {7, 0, 0}, false);  // not claimed: nothing
  EXPECT_EQ(s.peds[0].pos, Vec3{});
  ASSERT_TRUE(ped_claim(s, id));
  // Exactly 7 m/s does not kill, as the limit is strict. The last argument reports a landing,
  // which plays the body fall once.
  ped_hit_by_car(s, id, {1, 2, 3}, {7, 0, 0}, true);
  EXPECT_EQ(s.peds[0].pos, (Vec3{1, 2, 3}));
  // The ground height is taken from the y of the new position.
  EXPECT_EQ(s.peds[0].ground, 2.0f);
  EXPECT_GT(s.peds[0].vitals.health, 0);
  EXPECT_TRUE(events_of<sim_event::Hurt>(s).empty());
  ASSERT_EQ(events_of<sim_event::Sound>(s).size(), 1u);
  EXPECT_EQ(events_of<sim_event::Sound>(s)[0].id, "BODYFALL");
  // The sound is placed 1 m above the position: y = 2 + 1 = 3.
  EXPECT_EQ(events_of<sim_event::Sound>(s)[0].position, (Vec3{1, 3, 3}));
  s.events.clear();
  // Clears the landing mark so that the body fall could sound again; the single sound expected
  // below shows that the fatal hit plays the splat in its place.
  s.peds[0].landed = 0;
  s.peds[0].last_hurt = hurt::TrafficCar{9};
  // 7.1 m/s is just over the limit and kills. The faster second hit finds a dead pedestrian and
  // adds neither a Hurt event nor a sound.
  ped_hit_by_car(s, id, {4, 0, 0}, {0, 0, 7.1f}, true);
  ped_hit_by_car(s, id, {5, 0, 0}, {0, 0, 12}, true);
  const auto hurts = events_of<sim_event::Hurt>(s);
  ASSERT_EQ(hurts.size(), 1u);
  EXPECT_TRUE(hurts[0].killed);
  // The death is credited to the cause stored in last_hurt, as the call itself carries none.
  EXPECT_EQ(hurts[0].cause, HurtCause(hurt::TrafficCar{9}));
  EXPECT_EQ(hurts[0].position, (Vec3{4, 0, 0}));
  ASSERT_EQ(events_of<sim_event::Sound>(s).size(), 1u);
  EXPECT_EQ(events_of<sim_event::Sound>(s)[0].id, "NPC_HITCAR_SPLAT");
}

TEST(PedHitByCar, APositionOrVelocityThatIsNotFiniteChangesNothing) {
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {1, 2, 3});
  p.state = activity::Knocked{};
  const PedId id = p.id;
  ASSERT_TRUE(ped_claim(s, id));
  for (const Vec3& b : testkit::non_finite_points()) {
    // The velocity of 20 m/s would kill, so unchanged health shows that the bad position stops the
    // whole call and not just the move.
    ped_hit_by_car(s, id, b, {20, 0, 0}, true);
    ped_hit_by_car(s, id, {4, 5, 6}, b, true);
  }
  EXPECT_EQ(s.peds[0].pos, (Vec3{1, 2, 3}));
  EXPECT_EQ(s.peds[0].vel, Vec3{});
  EXPECT_GT(s.peds[0].vitals.health, 0);
  EXPECT_EQ(s.peds[0].landed, 0);
  EXPECT_TRUE(s.events.empty());
}

TEST(PedHurt, HeadHitsKillAndOtherHitsFrighten) {
  PedsState s = state_on(one_lane());  // entries of ped_model_entry: health 1, head_kills
  const PedId ida = add_ped(s, {1, 0, 0}).id;
  const PedId idb = add_ped(s, {2, 0, 0}).id;
  // Part 0 is the head: with head_kills set, even 0.01 of damage is fatal.
  ped_hurt(s, ida, 0.01f, 0, {0, 0, 1}, hurt::PlayerShot{});
  EXPECT_TRUE(is_dead(s.peds[0].state));
  ped_hurt(s, idb, 0.4f, 2, {1, 0, 0}, hurt::PlayerShot{});
  const Ped& hurt_b = s.peds[1];
  EXPECT_FLOAT_EQ(hurt_b.vitals.health, 0.6f);
  EXPECT_FLOAT_EQ(hurt_b.fear, 30 * hurt_b.timidity);
  // The threat is put 5 m back along the direction of the hit: 2 - 5 x 1 = -3. The pedestrian
  // flees from that point.
  EXPECT_EQ(hurt_b.threat, (Vec3{-3, 0, 0}));
  EXPECT_EQ(hurt_b.state, PedActivity(activity::Flee{{-3, 0, 0}}));
  EXPECT_EQ(hurt_b.impact_dir, (Vec3{1, 0, 0}));
  const auto hurts = events_of<sim_event::Hurt>(s);
  ASSERT_EQ(hurts.size(), 2u);
  EXPECT_TRUE(hurts[0].killed);
  EXPECT_FALSE(hurts[1].killed);
  EXPECT_EQ(hurts[1].position, (Vec3{2, 0, 0}));
  const auto sounds = events_of<sim_event::Sound>(s);
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[1].id, "NPC_GRUNT");
  EXPECT_EQ(sounds[1].position, (Vec3{2, 1, 0}));
  s.events.clear();
  ped_hurt(s, ida, 1, 0, {}, hurt::Other{});  // dead: left alone
  ped_hurt(s, PedId{99}, 1, 0, {}, hurt::Other{});
  EXPECT_TRUE(s.events.empty());
}

TEST(PedHurt, IgnoredHitsStillFrightenAndCopsAndDownedKeepTheirActivity) {
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {});
  const PedId id = p.id;
  // Zero damage leaves the health at 1 but still sends a Hurt event, stores the direction and
  // starts the flight.
  ped_hurt(s, id, 0, 3, {0, 0, -1}, hurt::PlayerShot{});
  EXPECT_FLOAT_EQ(s.peds[0].vitals.health, 1.0f);
  EXPECT_TRUE(std::holds_alternative<activity::Flee>(s.peds[0].state));
  EXPECT_EQ(s.peds[0].impact_dir, (Vec3{0, 0, -1}));
  EXPECT_EQ(events_of<sim_event::Hurt>(s).size(), 1u);
  Ped& cop = add_ped(s, {});
  cop.cop = 1;
  ped_hurt(s, cop.id, 0.2f, 3, {}, hurt::PlayerShot{});
  // The cop keeps the Walk that a new pedestrian starts with.
  EXPECT_TRUE(std::holds_alternative<activity::Walk>(s.peds[1].state));
  Ped& down = add_ped(s, {});
  down.state = activity::Down{1.5f};
  ped_hurt(s, down.id, 0.2f, 3, {}, hurt::PlayerShot{});
  // Fleeing would stand a fallen pedestrian up, so the activity and its time of 1.5 stay as they
  // were.
  EXPECT_EQ(s.peds[2].state, PedActivity(activity::Down{1.5f}));
  Ped& woman = add_ped(s, {});
  woman.woman = 1;
  s.events.clear();
  ped_hurt(s, woman.id, 0.2f, 3, {}, hurt::PlayerShot{});
  ASSERT_EQ(events_of<sim_event::Sound>(s).size(), 1u);
  EXPECT_EQ(events_of<sim_event::Sound>(s)[0].id, "NPC_F_GRUNT");
  Ped& held = add_ped(s, {});
  held.held = 1;
  s.events.clear();
  ped_hurt(s, held.id, 0.2f, 3, {1, 0, 0}, hurt::PlayerShot{});
  // A held pedestrian without a ride only records the direction of the hit; health and events stay
  // untouched. The rider in the next test is held too, but is hit in full.
  EXPECT_EQ(s.peds[4].impact_dir, (Vec3{1, 0, 0}));
  EXPECT_FLOAT_EQ(s.peds[4].vitals.health, 1.0f);
  EXPECT_TRUE(s.events.empty());
}

TEST(PedHurt, ARiderIsDismountedAndKnockedDown) {
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {0, 2, 0});
  // A rider is marked in five places: the slot, held, keep and both id sets. The hit has to clear
  // them all, or the pedestrian would stay tied to its ride.
  p.ride = RideSlot{};
  p.held = p.keep = 1;
  p.vel = {3, 0, 0};
  p.lane = 0;
  s.held_ids.insert(p.id.value);
  s.rider_ids.insert(p.id.value);
  const PedId id = p.id;
  ped_hurt(s, id, 0.2f, 3, {0, 0, 1}, hurt::PlayerShot{});
  const Ped& r = s.peds[0];
  EXPECT_FALSE(r.ride);
  EXPECT_EQ(r.held, 0);
  EXPECT_EQ(r.keep, 0);
  EXPECT_TRUE(s.held_ids.empty() && s.rider_ids.empty());
  // The rider keeps the speed of the ride and gains 1 m/s upwards.
  EXPECT_EQ(r.vel, (Vec3{3, 1, 0}));
  EXPECT_FALSE(r.lane);
  EXPECT_EQ(r.ground, 2.0f);
  EXPECT_TRUE(std::holds_alternative<activity::Knocked>(r.state));
  ASSERT_FALSE(s.events.empty());
  // Dismounted comes first in the queue, ahead of the events of the hit itself, and carries the
  // position at the time.
  EXPECT_EQ(s.events[0], SimEvent(sim_event::Dismounted{id, {0, 2, 0}}));
}

TEST(PedWitness, OnePerCrimeASecondAndNoneForCops) {
  PedsState s = state_on(one_lane());
  add_ped(s, {});
  add_ped(s, {}).cop = 1;
  ped_witness(s, 0, Crime::Gunfire);
  // The second report of the same crime falls within its second and is dropped, while Assault has
  // a cooldown of its own and passes.
  ped_witness(s, 0, Crime::Gunfire);
  ped_witness(s, 0, Crime::Assault);
  ped_witness(s, 1, Crime::RunOver);
  EXPECT_EQ(events_of<sim_event::Witness>(s).size(), 2u);
  // A value of 1.0 opens the gate again, so the entry holds the time passed since the last report,
  // not the time left.
  s.witness_cooldowns[Crime::Gunfire] = 1.0f;
  ped_witness(s, 0, Crime::Gunfire);
  EXPECT_EQ(events_of<sim_event::Witness>(s).size(), 3u);
}

// The first kind for which the speaker would get a line, found with a copy of the generator.
std::optional<BarkKind> speaking_kind(const PedsState& s, const BarkSpeaker& speaker) {
  for (int k = 0; k < 16; ++k) {
    // Each kind is tried with a fresh copy, so the state's own generator does not advance and
    // ped_bark later draws the same numbers.
    core::XorShift64Star rng = s.rng;
    if (choose_bark_line(static_cast<BarkKind>(k), speaker, s.bark_context, rng, s.last_track))
      return static_cast<BarkKind>(k);
  }
  return std::nullopt;
}

TEST(PedBark, GatesQueueTheLineWithItsTake) {
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {0, 0, 0});
  p.real = 1;
  BarkSpeaker speaker;
  // This must match the speaker that ped_bark builds for itself, or the predicted line would
  // differ. The variant follows from the id: 0 for an odd id, 1 for an even one.
  speaker.look = s.population.models[0].look;
  speaker.variant = static_cast<std::uint8_t>(1 - p.id.value % 2);
  const auto kind = speaking_kind(s, speaker);
  ASSERT_TRUE(kind);
  core::XorShift64Star rng = s.rng;
  const auto line = choose_bark_line(*kind, speaker, s.bark_context, rng, s.last_track);
  ped_bark(s, 0, *kind);
  const auto barks = events_of<sim_event::Bark>(s);
  ASSERT_EQ(barks.size(), 1u);
  EXPECT_EQ(barks[0].track, line->track);
  // The take depends on the id alone, so a pedestrian keeps its voice. For id 1 the sum is
  // 1018897798, which leaves 1 when divided by 3, so the take is 2. Larger ids wrap around in 32
  // bits.
  const std::uint32_t fixed_take = (p.id.value * 1664525u + 1017233273u) % 3 + 1;
  EXPECT_EQ(barks[0].take, line->variant == 255 ? 0u : fixed_take);
  EXPECT_EQ(barks[0].position, (Vec3{0, 1.6f, 0}));
  EXPECT_EQ(s.peds[0].since_bark, 0.0f);
  EXPECT_EQ(s.bark_time, 0.0f);
  EXPECT_EQ(s.last_track, line->track);
  EXPECT_TRUE(s.bark_context.barked && s.bark_context.bark_taken);
  // Every gate on its own stops the next bark.
  s.events.clear();
  ped_bark(s, 0, *kind);  // timers just reset
  // Both timers are now well past their pauses, which leaves bark_taken as the only gate that can
  // stop the line.
  s.peds[0].since_bark = 100;
  s.bark_time = 100;
  ped_bark(s, 0, *kind);  // bark_taken still set
  EXPECT_TRUE(s.events.empty());
  // With barked set and bark_taken clear a line resets the timers but queues nothing.
  s.bark_context.bark_taken = false;
  s.last_track.reset();
  ped_bark(s, 0, *kind);
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.bark_time, 0.0f);
  // A virtual pedestrian and one outside the own focus's view never bark.
  s.bark_context = {};
  s.bark_time = 100;
  s.peds[0].since_bark = 100;
  s.peds[0].real = 0;
  ped_bark(s, 0, *kind);
  s.peds[0].real = 1;
  s.own_focus.view = 1;
  // The eye is at z = 10 and looks along +z, so the pedestrian at the origin is behind it.
  s.own_focus.eye = {0, 0, 10};
  s.own_focus.look = {0, 0, 1};  // looking away
  ped_bark(s, 0, *kind);
  EXPECT_TRUE(s.events.empty());
  // Both refusals happen before the timers are reset, so a silent pedestrian does not use up the
  // shared pause.
  EXPECT_EQ(s.bark_time, 100.0f);
}

TEST(PedBark, ThePedestriansOwnPauseAndTheSharedPauseEndOnTheirBoundaries) {
  // The own pause is 10 s plus h mod 5 (h = id x 1664525 + 1017233273), the shared one 5 s.
  struct Case {
    float own_extra, shared;
    bool barks;
  };
  for (const Case c : {Case{0, 5, true}, Case{-0.01f, 5, false}, Case{0, 4.99f, false}, Case{3, 100, true}}) {
    // A fresh state for each case, because a bark that succeeds resets the timers and changes the
    // context.
    PedsState s = state_on(one_lane());
    Ped& p = add_ped(s, {0, 0, 0});
    p.real = 1;
    BarkSpeaker speaker;
    speaker.look = s.population.models[0].look;
    speaker.variant = static_cast<std::uint8_t>(1 - p.id.value % 2);
    const auto kind = speaking_kind(s, speaker);
    ASSERT_TRUE(kind);
    const std::uint32_t h = p.id.value * 1664525u + 1017233273u;
    // For id 1, h mod 5 is 3 and the own pause is 13 s. The first case sits exactly on both limits
    // and barks; 12.99 s or a shared 4.99 s does not.
    p.since_bark = 10.0f + static_cast<float>(h % 5) + c.own_extra;
    s.bark_time = c.shared;
    ped_bark(s, 0, *kind);
    EXPECT_EQ(events_of<sim_event::Bark>(s).size(), c.barks ? 1u : 0u) << c.own_extra << " " << c.shared;
  }
}

TEST(PedsHitShapesNear, ListsLivingStandingRealPedestriansAsActors) {
  PedsState s = state_on(one_lane());
  add_ped(s, {0, 0, 0}).real = 1;
  add_ped(s, {3, 0, 0}).real = 1;  // exactly on the radius
  add_ped(s, {3.01f, 0, 0}).real = 1;
  Ped& down = add_ped(s, {1, 0, 0});
  down.real = 1;
  down.state = activity::Down{};
  add_ped(s, {1, 0, 0});  // virtual
  std::vector<PedHitShape> out;
  peds_hit_shapes_near(s, {0, 0, 0}, 3.0f, out);
  // The radius is inclusive: 3 m counts and 3.01 m does not. The fallen and the virtual one are
  // well inside it and are still left out.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].actor, 1u + ped_actor_base);
  EXPECT_EQ(out[1].actor, 2u + ped_actor_base);
  EXPECT_GT(out[1].capsules.centre.x, 2.0f);
}

TEST(PedsRebase, MovesEveryPlaceIncludingTheCorpses) {
  PedsState s = state_on(one_lane());
  Ped& p = add_ped(s, {10, 1, 20});
  p.threat = {1, 1, 1};
  p.waypoint = Vec3{2, 2, 2};
  p.pending = {0.1f, 1, {3, 3, 3}};
  p.state = activity::Cross{{4, 0, 4}, {5, 0, 5}, Turn{}, cross_pace::Walk{}};
  p.walls.valid = true;
  p.walls.triangles.resize(2);
  s.events.push_back(sim_event::Witness{p.id, Crime::Gunfire, {6, 0, 6}});
  s.events.push_back(sim_event::Spawned{p.id});
  s.own_focus.position = {7, 0, 7};
  s.focus[0].position = {8, 0, 8};
  s.no_spawn.push_back({{9, 0, 9}, 2});
  PedSpawnRequest r = request_at({11, 0, 11});
  r.command = ped_commands::OutOfCar{std::nullopt, 3, 1.0f, {12, 0, 12}, false, false};
  s.spawn_requests.push_back(r);
  s.corpse_focus = {CorpseFocusState::focused, p.id, {13, 0, 13}, 0.5f};
  s.player_corpse = {1, {14, 0, 14}, 0.2f};
  // The offset is subtracted from each position, so (10, 1, 20) becomes (9, 0, 19).
  peds_rebase(s, {1, 1, 1});
  const Ped& q = s.peds[0];
  EXPECT_EQ(q.pos, (Vec3{9, 0, 19}));
  EXPECT_EQ(q.threat, (Vec3{0, 0, 0}));
  EXPECT_EQ(*q.waypoint, (Vec3{1, 1, 1}));
  EXPECT_EQ(q.pending.point, (Vec3{2, 2, 2}));
  // Heights are shifted by y alone: 1 - 1 = 0. A value missed here would leave the pedestrian at
  // odds with the moved floor.
  EXPECT_EQ(q.ground, 0.0f);
  EXPECT_EQ(q.stuck.saved, (Vec3{9, 0, 19}));
  const auto& cross = std::get<activity::Cross>(q.state);
  EXPECT_EQ(cross.from, (Vec3{3, -1, 3}));
  EXPECT_EQ(cross.to, (Vec3{4, -1, 4}));
  // The cached wall triangles are thrown away, not shifted, and have to be gathered again.
  EXPECT_FALSE(q.walls.valid);
  EXPECT_TRUE(q.walls.triangles.empty());
  EXPECT_EQ(std::get<sim_event::Witness>(s.events[0]).position, (Vec3{5, -1, 5}));
  EXPECT_EQ(s.own_focus.position, (Vec3{6, -1, 6}));
  EXPECT_EQ(s.focus[0].position, (Vec3{7, -1, 7}));
  EXPECT_EQ(s.no_spawn[0].centre, (Vec3{8, -1, 8}));
  EXPECT_EQ(s.spawn_requests[0].position, (Vec3{10, -1, 10}));
  const auto& out = std::get<ped_commands::OutOfCar>(s.spawn_requests[0].command);
  EXPECT_EQ(out.from, (Vec3{11, -1, 11}));
  EXPECT_EQ(out.floor, 0.0f);
  EXPECT_EQ(s.corpse_focus.position, (Vec3{12, -1, 12}));
  EXPECT_EQ(s.player_corpse.position, (Vec3{13, -1, 13}));
}

TEST(ActivityRebase, MovesThePositionsOfEachActivity) {
  const Vec3 o{1, 2, 3};
  struct Case {
    PedActivity before, after;
  };
  // Activities with a point lose the whole offset. The clip height of OutOfCar loses only the y
  // part, 5 - 2 = 3, and times, flags and lane numbers stay as they are.
  const Case table[] = {
      {activity::Watch{{1, 2, 3}, 1}, activity::Watch{{0, 0, 0}, 1}},
      {activity::Curious{{2, 2, 2}, 1, true, 0.5f}, activity::Curious{{1, 0, -1}, 1, true, 0.5f}},
      {activity::Unstick{{1, 2, 3}, 1}, activity::Unstick{{0, 0, 0}, 1}},
      {activity::KeepAway{{1, 2, 3}, 1}, activity::KeepAway{{0, 0, 0}, 1}},
      {activity::Flee{{1, 2, 3}}, activity::Flee{{0, 0, 0}}},
      {activity::Cower{{1, 2, 3}, 2}, activity::Cower{{0, 0, 0}, 2}},
      {activity::StepAside{{1, 2, 3}, 2}, activity::StepAside{{0, 0, 0}, 2}},
      {activity::ToPavement{4, 1, 1, {1, 2, 3}, {2, 2, 2}, 0, false},
       activity::ToPavement{4, 1, 1, {0, 0, 0}, {1, 0, -1}, 0, false}},
      {activity::GoTo{{1, 2, 3}, true}, activity::GoTo{{0, 0, 0}, true}},
      {activity::OutOfCar{ClipMotion{1, 0, 5, false, std::nullopt, false}, {1, 2, 3}, false},
       activity::OutOfCar{ClipMotion{1, 0, 3, false, std::nullopt, false}, {0, 0, 0}, false}},
      {activity::Idle{IdleKind::Look, 2}, activity::Idle{IdleKind::Look, 2}},
      {activity::Dead{}, activity::Dead{}},
  };
  for (const auto& c : table) {
    PedActivity a = c.before;
    activity_rebase(a, o);
    EXPECT_EQ(a, c.after) << a.index();
  }
}

TEST(PedsRehome, MapsLanesAndDespawnsThoseWithoutANewLane) {
  PedsState s = state_on(two_lanes());
  // Room for all four up front, so that the references a to d stay valid while more pedestrians
  // are added.
  s.peds.reserve(4);
  Ped& a = add_ped(s, {10, 0, 0});
  place_on_lane(a, footways_of(s), 0, 10, 1, 0);
  Ped& b = add_ped(s, {10, 0, 10});
  place_on_lane(b, footways_of(s), 1, 10, 1, 0);
  Ped& c = add_ped(s, {50, 0, 5});  // off the lanes, waiting at a crossing to lane 1
  c.state = activity::Wait{Turn{1, 1, true, 10, {}}, 0};
  Ped& d = add_ped(s, {50, 0, 5});
  d.state = activity::ToPavement{0, 3, 1, {}, {}, 0, false};
  const PedId lost = b.id, crossing = c.id;
  s.held_ids = {lost.value, a.id.value};
  s.populated_lanes = {{0, true}, {1, false}};
  s.closed_lanes = {1, 0};
  // Lane 0 becomes lane 1 of the new graph; lane 1 is not in it.
  const std::vector<std::optional<std::uint32_t>> remap{1u, std::nullopt};
  // The offset is applied along with the lane map, so the pedestrian at x = 10 ends at x = 0.
  peds_rehome(s, {10, 0, 0}, two_lanes(), remap);
  ASSERT_EQ(s.peds.size(), 2u);
  EXPECT_EQ(s.peds[0].lane, 1u);
  // The position is only shifted: z stays 0 although lane 1 of the new graph runs at z = 10.
  EXPECT_EQ(s.peds[0].pos, (Vec3{0, 0, 0}));
  EXPECT_EQ(std::get<activity::ToPavement>(s.peds[1].state).lane, 1u);
  const auto gone = events_of<sim_event::Despawned>(s);
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0].ped, lost);
  // This one stood on no lane; the lost target of its turn is enough to remove it.
  EXPECT_EQ(gone[1].ped, crossing);
  EXPECT_EQ(s.held_ids, (std::unordered_set<std::uint32_t>{1}));
  // The entry for 1 is the old lane 0 under its new number, as its value true shows; the old lane
  // 1 is dropped.
  EXPECT_EQ(s.populated_lanes, (std::unordered_map<std::uint32_t, bool>{{1, true}}));
  EXPECT_EQ(s.closed_lanes, (std::unordered_set<std::uint32_t>{1}));
}

TEST(PedsInsertHandedOver, SkipsGapsAndGivesFreshIds) {
  PedsState s = state_on(one_lane());
  s.next_id = 10;
  Ped a;
  a.id = PedId{3};
  a.pos = {1, 0, 0};
  Ped b;
  b.id = PedId{4};
  b.pos = {2, 0, 0};
  std::vector<std::optional<HandedOverPed>> records;
  records.push_back(HandedOverPed{a, ped_model_entry("cast/ped_male_02.bnt")});
  records.push_back(std::nullopt);
  records.push_back(HandedOverPed{b, ped_model_entry("cast/ped_male_09.bnt")});
  const auto ids = peds_insert_handed_over(s, records);
  // Each result holds the old id, the new id and the model index. The gap uses up no id, and index
  // 1 is a model already present, while 4 is appended after the four of the fixture.
  EXPECT_EQ(ids, (std::vector<HandOverIds>{{PedId{3}, PedId{10}, 1}, {PedId{4}, PedId{11}, 4}}));
  ASSERT_EQ(s.peds.size(), 2u);
  EXPECT_EQ(s.peds[1].pos, (Vec3{2, 0, 0}));
  EXPECT_EQ(s.peds[1].model, 4u);
  EXPECT_EQ(s.population.models[4].path, "cast/ped_male_09.bnt");
  EXPECT_TRUE(s.events.empty());
}

TEST(PedsInsertHandedOver, RefusesRecordsWhosePlaceMotionOrStateIsNotFinite) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  PedsState s = state_on(one_lane());
  s.next_id = 10;
  std::vector<std::optional<HandedOverPed>> records;
  const auto add = [&](auto change) {
    Ped p;
    // Ids count the records from 1, so the result tells which record got through.
    p.id = PedId{static_cast<std::uint32_t>(records.size() + 1)};
    change(p);
    records.push_back(HandedOverPed{p, ped_model_entry("cast/ped_male_02.bnt")});
  };
  add([](Ped& p) { p.s = nan; });
  add([](Ped& p) { p.lat = nan; });
  add([](Ped& p) { p.lat = inf; });
  add([](Ped& p) { p.home_lat = -inf; });
  add([](Ped& p) { p.pos.y = nan; });
  add([](Ped& p) { p.heading = inf; });
  add([](Ped& p) { p.vel.x = nan; });
  add([](Ped& p) { p.vel.z = -inf; });
  add([](Ped& p) { p.fear = nan; });
  add([](Ped& p) { p.walked = inf; });
  add([](Ped& p) { p.vitals.health = nan; });
  // The only record with nothing but finite values, the twelfth. It receives id 10, since the
  // eleven refused before it took none.
  add([](Ped& p) { p.s = 4; });
  const auto ids = peds_insert_handed_over(s, records);
  EXPECT_EQ(ids, (std::vector<HandOverIds>{{PedId{12}, PedId{10}, 1}}));
  ASSERT_EQ(s.peds.size(), 1u);
  EXPECT_EQ(s.peds[0].s, 4.0f);
  EXPECT_EQ(s.next_id, 11u);
}

}  // namespace
}  // namespace brenvik::game
