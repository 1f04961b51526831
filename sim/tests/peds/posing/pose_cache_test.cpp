#include "brenvik/sim/peds/posing/pose_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "brenvik/game/peds/mod/operations.hpp"
#include "posing_fixtures.hpp"
#include "ragdolls/ragdoll_fixtures.hpp"

namespace brenvik::sim {
namespace {

using game::Vec3;

struct Town {
  PedClips clips{test::test_rig(), test::test_rig()};
  game::PedsState peds = test::peds_state();
  PedPoseCache cache;
  PhysicsWorld world = new_physics_world();
  ModelReady ready{{0, 1}, {1, 1}};
  std::vector<PointOfView> views{{{0, 1.7f, 0}, {0, 0, 1}}};

  game::Ped& add(std::uint32_t id, Vec3 at, game::PedActivity state = game::activity::Walk{}) {
    return test::add_ped(peds, id, state, at);
  }
  // Ticks and tells, per tick, whether the pedestrian was posed.
  std::vector<bool> ticks(std::uint32_t id, int n) {
    std::vector<bool> posed;
    for (int i = 0; i < n; ++i) {
      const auto before = cache.poses.contains(PedId{id}) ? cache.poses.at(PedId{id}).since_pose : -1.0f;
      pose_peds(cache, peds, clips, world, ready, views, 1.0f / 30);
      (void)before;
      posed.push_back(cache.poses.contains(PedId{id}) && cache.poses.at(PedId{id}).posed &&
                      cache.poses.at(PedId{id}).since_pose == 0.0f);
    }
    return posed;
  }
  PedPose& entry(std::uint32_t id) { return cache.poses.at(PedId{id}); }
};

int count(const std::vector<bool>& v) { return static_cast<int>(std::count(v.begin(), v.end(), true)); }

TEST(PoseCache, TheViewDecidesWhoIsPosed) {
  struct Case {
    Vec3 at;
    bool posed;
  };
  const Case cases[] = {
      {{0, 1.7f, -2}, true},        // 2 m behind the eye: nearer than 3 m
      {{0, 1.7f, -5}, false},       // behind, beyond 3 m
      {{0, 1.7f, 120}, false},      // exactly 120 m ahead
      {{0, 1.7f, 119.9f}, true},
      {{10, 1.7f, 10}, true},       // 45 degrees off: the cosine 0.71 is inside the cone
      {{20, 1.7f, 5}, false},       // cosine 0.24
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.z);
    Town t;
    t.add(2, c.at);
    EXPECT_EQ(count(t.ticks(2, 1)), c.posed ? 1 : 0);
    EXPECT_EQ(t.cache.posed, c.posed ? 1u : 0u);
  }
}

TEST(PoseCache, EveryPlayerIsAPointOfViewAndTheNearestThatSeesAPedestrianJudgesIt) {
  struct Case {
    const char* what;
    Vec3 at;
    std::uint32_t id;
    int alone, shared;  // posed of 12 ticks for the first player alone, and with a second
  };
  // The second player stands 150 m ahead of the first, looking the same way.
  const Case cases[] = {
      {"10 m ahead of the second", {0, 1.7f, 160}, 2, 0, 12},
      {"20 m ahead of the first", {0, 1.7f, 20}, 2, 6, 6},
      {"behind the second, 100 m ahead of the first", {0, 1.7f, 100}, 4, 3, 3},
      {"2 m behind the second", {0, 1.7f, 148}, 3, 0, 12},
      {"beside the second, out of every view", {30, 1.7f, 150}, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Town alone;
    alone.add(c.id, c.at);
    EXPECT_EQ(count(alone.ticks(c.id, 12)), c.alone);
    Town shared;
    shared.views.push_back({{0, 1.7f, 150}, {0, 0, 1}});
    shared.add(c.id, c.at);
    EXPECT_EQ(count(shared.ticks(c.id, 12)), c.shared);
  }
  // Seen by both, a pedestrian is posed once a tick.
  Town both;
  both.views = {{{0, 1.7f, 0}, {0, 0, 1}}, {{0, 1.7f, 10}, {0, 0, -1}}};
  both.add(2, {0, 1.7f, 5});
  both.ticks(2, 1);
  EXPECT_EQ(both.cache.posed, 1u);
}

TEST(PoseCache, FarPedestriansAreSpreadOverTicksByTheirIds) {
  struct Case {
    float distance;
    std::uint32_t id;
    int posed_of_12;
  };
  const Case cases[] = {
      {10, 2, 12}, {10, 3, 12},  // nearer than 15 m: every tick
      {20, 2, 6},  {20, 3, 4},   // every second tick for an even id, every third for an odd one
      {50, 4, 3},  {50, 7, 2},   // interval 3: periods of 4 and 7 ticks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.distance << " m, id " << c.id);
    Town t;
    t.add(c.id, {0, 1.7f, c.distance});
    EXPECT_EQ(count(t.ticks(c.id, 12)), c.posed_of_12);
  }
}

TEST(PoseCache, CrossingTwentyFiveMetresForcesAPose) {
  Town t;
  game::Ped& p = t.add(2, {0, 1.7f, 24});
  t.ticks(2, 1);
  EXPECT_EQ(t.entry(2).far, 0);
  p.pos.z = 26;
  t.entry(2).skip = 5;
  EXPECT_EQ(count(t.ticks(2, 1)), 1);
  EXPECT_EQ(t.entry(2).far, 1);
}

TEST(PoseCache, AFlinchingPedestrianFarAwayIsPosedEveryTickAndADeadOnesSpringsStop) {
  Town t;
  t.add(4, {0, 1.7f, 60});
  t.ticks(4, 1);
  FlinchSprings springs;
  springs.springs.velocities[1] = {3, 0, 0};
  t.entry(4).springs = springs;
  EXPECT_EQ(count(t.ticks(4, 8)), 8);
  // Dead: the springs stop at once and the pedestrian falls back to frame skipping.
  game::Ped& p = t.peds.peds[0];
  p.state = game::activity::Dead{};
  t.entry(4).springs->springs.velocities[1] = {3, 0, 0};
  const auto after = t.ticks(4, 8);
  EXPECT_FALSE(game::spring_active(t.entry(4).springs->springs));
  EXPECT_EQ(t.entry(4).springs->springs.elapsed, std::numeric_limits<float>::infinity());
  EXPECT_LT(count(after), 4);
}

TEST(PoseCache, ARagdollOrAFreshHurtIsPosedEveryTick) {
  Town t;
  t.add(4, {0, 1.7f, 60});
  t.ticks(4, 1);
  t.entry(4).health = game::new_body_health();
  t.entry(4).health->levels[1].state = game::HurtState::rising;
  EXPECT_EQ(count(t.ticks(4, 6)), 6);
  // A far pedestrian that owns a ragdoll follows it every tick, and only then.
  Town r;
  r.add(5, {0, 1.7f, 60}, game::activity::Knocked{});
  r.ticks(5, 1);
  EXPECT_LT(count(r.ticks(5, 6)), 6);
  const std::size_t joints = r.clips.male.skeleton.joints.size();
  RagdollPose limp{std::vector<game::Quat>(joints), std::vector<Vec3>(joints), {0, 0.9f, 60}};
  r.world.active_ragdolls.emplace(PedId{5}, ActiveRagdoll{std::move(limp), 0, {}});
  EXPECT_EQ(count(r.ticks(5, 6)), 6);
}

TEST(PoseCache, ACrowdOfManyViewsIsJudgedByTheWalksNearestView) {
  // 120 views (more than are walked): a crowd in one place looking every way, eyes that are not
  // finite and eyes far out of the filed box. Each pedestrian's first pose tells the distance of
  // the view that judged it (whether it is posed, its level of detail and its frame skip), which
  // must be that of the plain walk's nearest seeing view.
  std::mt19937 rng(120);
  std::uniform_real_distribution<float> across(-150.0f, 150.0f), angle(0.0f, 6.2831855f), height(0.5f, 2.5f);
  Town t;
  t.views.clear();
  for (int i = 0; i < 108; ++i) {
    const float a = angle(rng);
    t.views.push_back({{1500 + across(rng), 1.7f, -900 + across(rng)}, {std::sin(a), 0, std::cos(a)}});
  }
  const float nan = std::nanf("");
  for (int i = 0; i < 6; ++i) t.views.push_back({{nan, 1.7f, float(i)}, {0, 0, 1}});
  // Eyes just beyond the filed bound (1e6 m) looking back at pedestrians within it.
  for (int i = 0; i < 6; ++i) t.views.push_back({{1.0e6f + 2 + 3 * float(i), 1.7f, 40 * float(i)}, {-1, 0, 0}});
  ASSERT_EQ(t.views.size(), 120u);
  std::uint32_t id = 1;
  for (int i = 0; i < 600; ++i) t.add(id++, {1500 + 1.3f * across(rng), height(rng), -900 + 1.3f * across(rng)});
  for (int i = 0; i < 6; ++i)
    for (const float d : {2.0f, 10.0f, 20.0f, 30.0f, 60.0f, 110.0f, 130.0f})
      t.add(id++, {1.0e6f - d, 1.7f, 40 * float(i) + 1});
  pose_peds(t.cache, t.peds, t.clips, t.world, t.ready, t.views, 1.0f / 30);

  int posed = 0, far = 0, bands[3] = {};
  for (const game::Ped& ped : t.peds.peds) {
    SCOPED_TRACE(::testing::Message() << "pedestrian " << ped.id.value);
    const std::optional<float> walk = nearest_seeing(t.views, ped.pos);
    const PedPose& e = t.entry(ped.id.value);
    ASSERT_EQ(e.posed, walk.has_value());
    if (!walk) continue;
    const std::uint32_t interval = *walk < 15.0f ? 0 : *walk < 40.0f ? 1 : 3;
    EXPECT_EQ(e.far, *walk > 25.0f ? 1 : 0);
    EXPECT_EQ(e.skip, interval + (ped.id.value & interval));
    ++posed;
    far += e.far;
    ++bands[interval == 0 ? 0 : interval == 1 ? 1 : 2];
  }
  EXPECT_EQ(t.cache.posed, static_cast<std::size_t>(posed));
  // The fixture holds pedestrians unseen, and seen in every band of distance.
  EXPECT_LT(posed, static_cast<int>(t.peds.peds.size()));
  EXPECT_GT(far, 0);
  EXPECT_GT(bands[0], 20);
  EXPECT_GT(bands[1], 20);
  EXPECT_GT(bands[2], 20);
}

TEST(PoseCache, PedestriansWithoutAReadyModelOrAFinitePlaceGetNoPose) {
  Town t;
  t.add(1, {0, 1.7f, 5}).model = 1;
  t.ready.erase(1);
  t.add(2, {0, 1.7f, 6}).real = 0;
  t.add(3, {0, 1.7f, 7});
  t.ticks(3, 1);
  t.peds.peds[2].heading = std::nanf("");
  t.entry(3).since_pose = 0.5f;
  t.ticks(3, 2);
  EXPECT_FALSE(t.cache.poses.contains(PedId{1}));
  EXPECT_FALSE(t.cache.poses.contains(PedId{2}));
  EXPECT_EQ(t.entry(3).since_pose, 0.5f);  // kept as it was
  // Entries of pedestrians that are gone are dropped; those no longer real are kept.
  t.peds.peds[2].heading = 0;
  t.ticks(3, 1);
  t.peds.peds[2].real = 0;
  drop_gone_poses(t.cache, t.peds);
  EXPECT_TRUE(t.cache.poses.contains(PedId{3}));
  game::ped_remove(t.peds, PedId{3});
  drop_gone_poses(t.cache, t.peds);
  EXPECT_FALSE(t.cache.poses.contains(PedId{3}));
}

}  // namespace
}  // namespace brenvik::sim
