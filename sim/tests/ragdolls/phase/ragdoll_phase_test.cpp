/*
 * Drives the ragdoll phase one tick at a time and checks when a pedestrian goes limp, how it
 * follows its ragdoll, and how the ragdoll ends. A test adds pedestrians to a street, queues
 * events and hits, and runs the phase, which turns the fitting events into active ragdolls and
 * claims their pedestrians. Later runs without events move the pedestrian with its bodies until
 * the ragdoll settles, escapes or loses its pedestrian. Only settling leaves a resting pose
 * behind. The checks look at the pedestrian, the maps of the physics world and the engine's live
 * count together, since all of them must change as one.
 */
#include "brenvik/sim/ragdolls/ragdoll_phase.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/world/vec_math.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"
#include "peds/posing/posing_fixtures.hpp"
#include "ragdolls/ragdoll_fixtures.hpp"

namespace brenvik::sim {
namespace {

using game::Vec3;
namespace act = game::activity;
namespace ev = game::sim_event;

// One tick spans four of the physics world's 1/120 s steps.
constexpr float tick = 1.0f / 30;

// Holds everything the phase reads and writes, so state carries over from one run to the next as
// it does between ticks.
struct Street {
  testkit::sim::FakeFrameCollision ground;
  PedClips clips{test::test_rig(), test::test_rig()};
  game::PedsState peds;
  PedPoseCache cache;
  PhysicsWorld world = new_physics_world();
  std::vector<game::SimEvent> events;
  std::vector<PedHit> hits;

  explicit Street(testkit::sim::FakeFrameCollision g = testkit::sim::flat_floor(), game::PedsConfig config = {})
      : ground(std::move(g)), peds(test::peds_state(config)) {}

  // The default state is Knocked because a walking pedestrian is refused even when it is run over.
  game::Ped& add(std::uint32_t id, Vec3 at, game::PedActivity state = act::Knocked{}) {
    return test::add_ped(peds, id, state, at);
  }
  // Searches by id on every call, so a test need not keep a reference across a run. An unknown id
  // throws, which fails the test instead of reading a wrong pedestrian.
  game::Ped& ped(std::uint32_t id) {
    for (auto& p : peds.peds)
      if (p.id.value == id) return p;
    throw std::runtime_error("no such pedestrian");
  }
  // The span points at the by-value parameter, which lives until the inner call has returned.
  void run(Vec3 eye = {0, 1.7f, 0}) { run(std::span(&eye, 1)); }
  // Events and hits are cleared after the phase, so each counts for one run only. A test that
  // needs a ragdoll to live on just calls run again.
  void run(std::span<const Vec3> eyes) {
    ragdoll_phase(world, peds, cache, clips, {tick, &ground, eyes, events, hits, {}});
    events.clear();
    hits.clear();
  }
  bool limp(std::uint32_t id) const { return world.active_ragdolls.contains(PedId{id}); }
};

ev::Hurt run_over(std::uint32_t id, Vec3 at, bool killed = false) {
  return {PedId{id}, game::hurt::PlayerCar{9}, at, killed};
}

TEST(RagdollPhase, AKnockGoesLimpOnlyNearerThanEightyMetres) {
  for (const float distance : {79.9f, 80.0f}) {
    SCOPED_TRACE(distance);
    Street s;
    const Vec3 at{0, 0, distance};
    game::Ped& p = s.add(1, at);
    p.impact_dir = {0, 0, 6};
    s.events.push_back(run_over(1, at));
    // The eye is put at ground height so that the distance is exactly 80 m in the second case. The
    // limit is exclusive: 79.9 goes limp, 80.0 does not.
    s.run({0, 0, 0});
    EXPECT_EQ(s.limp(1), distance < 80);
    EXPECT_EQ(s.ped(1).claimed, distance < 80);
  }
}

TEST(RagdollPhase, AKnockNearAnyPlayersPointOfViewGoesLimp) {
  for (const float distance : {79.9f, 80.0f}) {
    SCOPED_TRACE(distance);
    Street s;
    const Vec3 at{0, 0, 300 + distance};
    game::Ped& p = s.add(1, at);
    p.impact_dir = {0, 0, 6};
    s.events.push_back(run_over(1, at));
    // The first eye is at least 379.9 m away in both cases, so only the second one, at z 300, can
    // bring the pedestrian into range.
    const Vec3 eyes[] = {{0, 0, 0}, {0, 0, 300}};
    s.run(eyes);
    EXPECT_EQ(s.limp(1), distance < 80);
  }
}

TEST(RagdollPhase, WhichEventsMakeARagdoll) {
  // The flags choose what the phase finds besides the event: with_hit adds a bullet hit on
  // pedestrian 1, and posed puts a finished pose for it in the cache.
  struct Case {
    const char* what;
    game::PedActivity state;
    bool with_hit;
    bool posed;
    game::SimEvent event;
    bool limp;
  };
  const Vec3 at{3, 0, 5};
  // A car is enough by itself, whether the pedestrian lives or not. A shot needs both a death and
  // a recorded hit. Dropped and dismounted pedestrians need a cached pose, and a dismounted one
  // must not be dead. The event must also name the pedestrian, whose state must allow a ragdoll.
  const Case cases[] = {
      {"run over", act::Knocked{}, false, false, run_over(1, at), true},
      {"hit by traffic, dead", act::Dead{}, false, false, ev::Hurt{PedId{1}, game::hurt::TrafficCar{4}, at, true}, true},
      {"shot dead with a hit", act::Dead{}, true, false, ev::Hurt{PedId{1}, game::hurt::PlayerShot{}, at, true}, true},
      {"shot dead without a hit", act::Dead{}, false, false, ev::Hurt{PedId{1}, game::hurt::PlayerShot{}, at, true}, false},
      {"shot, alive", act::Knocked{}, true, false, ev::Hurt{PedId{1}, game::hurt::PlayerShot{}, at, false}, false},
      {"dropped, posed", act::Dead{}, false, true, ev::Dropped{PedId{1}, at, {1, 0, 0}}, true},
      {"dropped, never posed", act::Dead{}, false, false, ev::Dropped{PedId{1}, at, {1, 0, 0}}, false},
      {"dismounted", act::Knocked{}, false, true, ev::Dismounted{PedId{1}, at}, true},
      {"dismounted, dead", act::Dead{}, false, true, ev::Dismounted{PedId{1}, at}, false},
      {"walking when run over", act::Walk{}, false, false, run_over(1, at), false},
      {"another pedestrian's", act::Knocked{}, false, false, run_over(2, at), false},
      {"a panic", act::Knocked{}, false, false, ev::Panic{PedId{1}, at}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Street s;
    game::Ped& p = s.add(1, at, c.state);
    if (std::holds_alternative<act::Dead>(c.state) && !c.posed) p.vitals.health = 0;
    if (c.posed) {
      PedPose e = new_ped_pose(0.3f);
      // The pose comes from the same skeleton as the street's clips, so its joint count fits.
      e.pose = anim::rest_pose(s.clips.male.skeleton);
      e.posed = true;
      s.cache.poses.emplace(PedId{1}, std::move(e));
    }
    if (c.with_hit) s.hits.push_back({PedId{1}, {3, 1.3f, 5}, {1, 0, 0}, 1.5f, {}, 1});
    s.events.push_back(c.event);
    s.run();
    EXPECT_EQ(s.limp(1), c.limp);
  }
  // With the ragdolls switch off nothing goes limp.
  game::PedsConfig off;
  off.ragdolls = 0;
  // The setup repeats the first case of the table, so the switch is the only difference.
  Street s(testkit::sim::flat_floor(), off);
  s.add(1, at);
  s.events.push_back(run_over(1, at));
  s.run();
  EXPECT_FALSE(s.limp(1));
}

TEST(RagdollPhase, APedestrianLeavingTheRealSetIsDroppedAndReleased) {
  Street s;
  s.add(1, {});
  s.events.push_back(run_over(1, {}));
  s.run();
  ASSERT_TRUE(s.limp(1));
  // No event is queued for the next run, so the phase must notice the change from the pedestrian
  // itself.
  s.ped(1).real = 0;
  s.run();
  EXPECT_FALSE(s.limp(1));
  EXPECT_FALSE(s.ped(1).claimed);
  EXPECT_EQ(game::live_ragdoll_count(s.world.world), 0u);
}

TEST(RagdollPhase, APedestrianFollowsItsRagdollOntoTheGroundOrBelowItsLowestBone) {
  Street s;
  s.add(1, {0, 20, 0});  // falling from 20 m
  s.add(2, {6, 0, 0});   // lying on the floor
  s.events = {run_over(1, {0, 20, 0}), run_over(2, {6, 0, 0})};
  s.run();
  ASSERT_TRUE(s.limp(1) && s.limp(2));
  for (const std::uint32_t id : {1u, 2u}) {
    // Reads the bones straight from the engine after the run, to compare the pedestrian with the
    // bodies it should follow.
    game::ragdoll_pose(s.world.world, s.world.active_ragdolls.at(PedId{id}).row, s.world.bone_poses);
    float low = 1e9f;
    for (const auto& b : s.world.bone_poses) low = std::min(low, b.translation.y);
    const Vec3 root = s.world.bone_poses[0].translation;
    const game::Ped& p = s.ped(id);
    EXPECT_FLOAT_EQ(p.pos.x, root.x);
    EXPECT_FLOAT_EQ(p.pos.z, root.z);
    // In the air the pedestrian is kept 0.1 m below its lowest bone: a lowest bone at 20.1 m puts
    // it at 20.0 m. Near the ground it takes the ground height under the root, searched from 0.3 m
    // above the root.
    if (id == 1) EXPECT_FLOAT_EQ(p.pos.y, low - 0.1f);  // more than 1.1 m above the ground
    else EXPECT_FLOAT_EQ(p.pos.y, s.ground.frame_ground_height({root.x, root.y + 0.3f, root.z}, 0).value());  // the floor at 0
    // Its pose is read from the bodies every tick.
    EXPECT_EQ(s.world.active_ragdolls.at(PedId{id}).pose.position, root);
  }
}

TEST(RagdollPhase, ASettledRagdollLiesFacingItsNeckAndKeepsItsPoseWhileDown) {
  Street s(testkit::sim::box({1, 0, -1}, {3, 0, 1}, 0.5f));
  game::Ped& p = s.add(1, {0, 0.2f, 0}, act::Dead{});
  p.vitals.health = 0;
  p.heading = 2.0f;
  s.events.push_back(ev::Hurt{PedId{1}, game::hurt::TrafficCar{6}, {}, true});
  // The push points along +x, towards the box that starts at x 1.
  p.impact_dir = {3, 1, 0};
  s.run();
  ASSERT_TRUE(s.limp(1));
  // Keeps the bones of the last tick on which the ragdoll existed, because its row can no longer
  // be read once it has settled.
  std::vector<game::RagdollBonePose> last;
  // 400 ticks are about 13 s, well past the 8 s at which a ragdoll settles at the latest.
  for (int i = 0; i < 400 && s.limp(1); ++i) {
    s.run();
    if (s.limp(1)) game::ragdoll_pose(s.world.world, s.world.active_ragdolls.at(PedId{1}).row, last);
  }
  ASSERT_FALSE(s.limp(1));
  ASSERT_TRUE(s.world.resting_poses.contains(PedId{1}));
  EXPECT_EQ(s.ped(1).released, 1);
  EXPECT_EQ(s.ped(1).vel, (Vec3{}));
  ASSERT_EQ(last.size(), 12u);
  const Vec3 root = last[0].translation, neck = last[3].translation;
  // Heading 0 faces +z, so x comes first in atan2: a neck straight towards +x from the root gives
  // a quarter turn, about 1.57. The tolerance covers the movement of the final tick, which the
  // saved bones do not include.
  EXPECT_NEAR(s.ped(1).heading, std::atan2(neck.x - root.x, neck.z - root.z), 0.05f);
  EXPECT_EQ(game::live_ragdoll_count(s.world.world), 0u);
  // The lying pose stays while the pedestrian is down and goes when it walks.
  s.ped(1).state = act::Down{};
  s.run();
  EXPECT_TRUE(s.world.resting_poses.contains(PedId{1}));
  s.ped(1).state = act::Walk{};
  s.run();
  EXPECT_FALSE(s.world.resting_poses.contains(PedId{1}));
}

TEST(RagdollPhase, ARagdollOfAPedestrianBackOnItsFeetOrGoneIsRemoved) {
  Street s;
  s.add(1, {});
  s.add(2, {4, 0, 0});
  s.events = {run_over(1, {}), run_over(2, {4, 0, 0})};
  s.run();
  ASSERT_TRUE(s.limp(1) && s.limp(2));
  s.ped(1).state = act::Walk{};
  // The second pedestrian is gone altogether, so its ragdoll has to be found from the physics
  // world's side and not through the list of pedestrians.
  game::ped_remove(s.peds, PedId{2});
  s.run();
  EXPECT_FALSE(s.limp(1));
  EXPECT_FALSE(s.limp(2));
  EXPECT_EQ(game::live_ragdoll_count(s.world.world), 0u);
}

TEST(RagdollPhase, AnEscapedRagdollIsDroppedWithADebugLine) {
  // Debug lines must be let through for this target, since the default level of info would hold
  // them back.
  core::log::set_filter(core::log::parse_filter("brenvik_sim::ragdolls=debug", core::log::Level::info));
  core::log::CaptureSink sink;
  Street s;
  s.add(7, {0, 45, 0});  // falls more than 30 m before it lands
  s.events.push_back(run_over(7, {0, 45, 0}));
  s.run();
  // Falling 30 m takes about 2.5 s, or 75 ticks, so 150 ticks are ample.
  for (int i = 0; i < 150 && s.limp(7); ++i) s.run();
  EXPECT_FALSE(s.limp(7));
  EXPECT_FALSE(s.ped(7).claimed);
  // Unlike a settled ragdoll, an escaped one leaves no lying pose.
  EXPECT_FALSE(s.world.resting_poses.contains(PedId{7}));
  bool found = false;
  for (const auto& r : sink.records())
    found = found || (r.target == "brenvik_sim::ragdolls" && r.level == core::log::Level::debug &&
                      r.text == "ragdoll of PedId(7) escaped the world; dropped");
  EXPECT_TRUE(found);
  // The filter outlives the test, so it is put back for those that follow.
  core::log::set_filter(core::log::parse_filter("", core::log::Level::info));
}

}  // namespace
}  // namespace brenvik::sim
