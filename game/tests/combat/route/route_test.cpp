#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/game/combat/route/route.hpp"

namespace brenvik::game {
namespace {

// A route through the points with its length, reach marks and clocks kept consistent.
Route make_route(std::vector<Vec3> points, std::uint32_t id = 1) {
  Route r;
  r.id = id;
  r.points = std::move(points);
  for (std::size_t i = 1; i < r.points.size(); ++i) {
    const Vec3& a = r.points[i - 1];
    const Vec3& b = r.points[i];
    r.length += std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
  }
  return r;
}

Route straight() { return make_route({{0, 0, 0}, {10, 0, 0}}); }

void expect_near(const Vec3& got, const Vec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST(RouteGeometry, PointsAtAndBesideTheLine) {
  Route r = make_route({{0, 0, 0}, {10, 0, 0}, {10, 2, 10}});
  expect_near(route_point_at(r, 0.25f), {5, 0, 0});
  expect_near(route_point_at(r, 0.75f), {10, 1, 5});
  expect_near(route_point_at(r, -1), {0, 0, 0});
  expect_near(route_point_at(r, 2), {10, 2, 10});
  expect_near(route_point_at(r, 1), {10, 2, 10});  // the last segment's end, not past it

  Route s = straight();
  s.offset = 1;
  expect_near(route_offset_point(s, 0.25f), {2.5f, 0, 1});
  s.offset = -2;
  expect_near(route_offset_point(s, 0.5f), {5, 0, -2});
  // Going along +z the side is -x.
  Route z = make_route({{0, 0, 0}, {0, 0, 10}});
  z.offset = 1;
  expect_near(route_offset_point(z, 0.5f), {-1, 0, 5});
  // A vertical route has no horizontal direction: no offset.
  Route up = make_route({{3, 0, 3}, {3, 10, 3}});
  up.offset = 1;
  expect_near(route_offset_point(up, 0.5f), {3, 5, 3});
  // One point is the whole route.
  Route one = make_route({{1, 2, 3}});
  expect_near(route_point_at(one, 0.7f), {1, 2, 3});
}

TEST(RouteGeometry, NearestParameterWithinAWindow) {
  const Route r = straight();
  auto [t, d2] = route_nearest_t(r, 4, 7, 0, 1);
  EXPECT_NEAR(t, 0.4f, 1e-6f);
  EXPECT_NEAR(d2, 49, 1e-4f);
  std::tie(t, d2) = route_nearest_t(r, 4, 7, 0.5f, 1);
  EXPECT_NEAR(t, 0.5f, 1e-6f);
  EXPECT_NEAR(d2, 1 + 49, 1e-4f);
  // On a bent route the nearer of two segments wins.
  const Route bent = make_route({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}});
  std::tie(t, d2) = route_nearest_t(bent, 9, 6, 0, 1);
  EXPECT_NEAR(t, 0.8f, 1e-6f);
  EXPECT_NEAR(d2, 1, 1e-4f);
}

TEST(RoutePushToward, LoopedRoutesTakeTheShorterWayRound) {
  Route r = make_route({{0, 0, 0}, {100, 0, 0}});
  r.looped = true;
  r.t = 0.9f;
  r.dir = 1;
  route_push_toward(r, {90, 0, 0}, 0.1f, 5);
  EXPECT_EQ(r.dir, 1);
  EXPECT_NEAR(r.t, 0.915f, 1e-5f);  // 1.5 m forward
  r.t = 0.995f;
  route_push_toward(r, {99.5f, 0, 0}, 0.1f, 5);
  EXPECT_NEAR(r.t, 0.01f, 1e-5f);  // wrapped past 1
  // Backwards is shorter: the direction turns and the cursor moves at once.
  r.t = 0.3f;
  route_push_toward(r, {30, 0, 0}, 0.2f, 5);
  EXPECT_EQ(r.dir, -1);
  EXPECT_NEAR(r.t, 0.285f, 1e-5f);
  // Within half a step of the target it snaps there.
  r.t = 0.204f;
  route_push_toward(r, {20.4f, 0, 0}, 0.2f, 5);
  EXPECT_FLOAT_EQ(r.t, 0.2f);
}

TEST(RoutePushToward, WaitsForTheCharacterAndStopsAtTheTarget) {
  Route r = make_route({{0, 0, 0}, {100, 0, 0}});
  r.t = 0.5f;
  r.dir = 1;
  route_push_toward(r, {40, 0, 0}, 0.6f, 5);  // 10 m behind: the cursor waits
  EXPECT_FLOAT_EQ(r.t, 0.5f);
  route_push_toward(r, {49, 0, 0}, 0.6f, 5);
  EXPECT_NEAR(r.t, 0.515f, 1e-5f);
  route_push_toward(r, {51.5f, 0, 0}, 0.52f, 5);
  EXPECT_FLOAT_EQ(r.t, 0.52f);  // would pass the target
  route_push_toward(r, {52, 0, 0}, 0.0f, 5);
  EXPECT_EQ(r.dir, -1);
  EXPECT_NEAR(r.t, 0.505f, 1e-5f);
}

TEST(RouteLead, MovesTheCursorAheadByAtMostEightSteps) {
  Route r = make_route({{0, 0, 0}, {100, 0, 0}});
  r.t = 0.2f;
  r.dir = 1;
  route_lead(r, {20, 0, 0}, 1.0f, false);
  EXPECT_NEAR(r.t, 0.2075f, 1e-5f);  // one step puts it 0.75 m ahead
  // A route straight up never gets ahead horizontally: eight steps and no more.
  Route up = make_route({{0, 0, 0}, {0, 100, 0}});
  up.dir = 1;
  route_lead(up, {0, 0, 0}, 1.0f, false);
  EXPECT_NEAR(up.t, 0.06f, 1e-5f);
  r.t = 0.5f;
  route_lead(r, {50, 0, 0}, 0.502f, false);
  EXPECT_FLOAT_EQ(r.t, 0.502f);  // the last step is short
  r.t = 0.5f;
  route_lead(r, {50, 0, 0}, 0.5f, false);
  EXPECT_FLOAT_EQ(r.t, 0.5f);  // already at the target
  // Wrapping round a loop follows the direction whatever the target.
  r.looped = true;
  r.dir = -1;
  r.t = 0.004f;
  route_lead(r, {0.4f, 0, 0}, 0.5f, true);
  EXPECT_NEAR(r.t, 0.9965f, 1e-5f);
}

TEST(RouteStepsNear, ListsStepsWithinReachAndWhichAreNew) {
  Route r = make_route({{0, 0, 0}, {100, 0, 0}});
  r.steps = {{script_step::Wait{}, 0.1f}, {script_step::Exit{}, 0.2f}, {script_step::Wait{}, 0.9f}};
  auto near = route_steps_near(r, 0.15f, 6);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].step, 0u);
  EXPECT_TRUE(near[0].newly);
  EXPECT_EQ(near[1].step, 1u);
  near = route_steps_near(r, 0.18f, 6);
  ASSERT_EQ(near.size(), 1u);  // step 0 is 8 m away now
  EXPECT_EQ(near[0].step, 1u);
  EXPECT_FALSE(near[0].newly);
  EXPECT_EQ(r.step_reached.size(), 3u);
  // On a loop the way round the end counts.
  r.looped = true;
  near = route_steps_near(r, 0.02f, 13);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].step, 0u);
  EXPECT_EQ(near[1].step, 2u);
  EXPECT_TRUE(near[1].newly);
}

// Routes in a chain: each joins the next (and back) through a usable junction.
std::vector<Route> chain(std::size_t n, float x0) {
  std::vector<Route> routes;
  for (std::size_t i = 0; i < n; ++i) {
    Route r = make_route({{x0 + 10.0f * i, 0, 0}, {x0 + 10.0f * i + 5, 0, 0}}, static_cast<std::uint32_t>(100 + i));
    r.flags = 0x10;
    r.group = static_cast<std::uint32_t>(i + 1);
    routes.push_back(r);
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    routes[i].junctions.push_back({1, routes[i + 1].id, 0, 1, 0});
    routes[i + 1].junctions.push_back({1, routes[i].id, 1, 0, 0});
  }
  return routes;
}

TEST(RankRoutes, LevelsFollowJunctionsToDepthFive) {
  auto routes = chain(7, 0);
  rank_routes(routes, {0, 0, 0});
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(routes[i].level, i) << i;
  EXPECT_EQ(routes[6].level, 255);
  // 41 m from every point of every route: nothing is ranked.
  rank_routes(routes, {-41, 0, 0});
  for (const Route& r : routes) EXPECT_EQ(r.level, 255);
  // An unflagged route is never the start; nor is a route reached through an unusable junction.
  routes = chain(3, 0);
  routes[0].flags = 0;
  routes[1].junctions[1].usable = 0;
  rank_routes(routes, {0, 0, 0});
  EXPECT_EQ(routes[1].level, 0);
  EXPECT_EQ(routes[0].level, 1);
  EXPECT_EQ(routes[2].level, 255);
}

TEST(RankRoutes, TheNearestMiddleStartsAndShorterWaysWin) {
  auto routes = chain(4, 0);
  // A shortcut from the start to the last route.
  routes[0].junctions.push_back({1, routes[3].id, 0, 0, 0});
  rank_routes(routes, {12, 0, 0});  // route 1's middle (12.5) is the nearest
  EXPECT_EQ(routes[1].level, 0);
  EXPECT_EQ(routes[0].level, 1);
  EXPECT_EQ(routes[2].level, 1);
  EXPECT_EQ(routes[3].level, 2);  // by the shortcut or the chain, both 2
  // A junction back into the group the route was entered from is not taken.
  routes = chain(2, 0);
  routes[1].junctions[0].via = routes[0].group;
  routes[1].flags = 0;
  rank_routes(routes, {0, 0, 0});
  EXPECT_EQ(routes[0].level, 0);
  EXPECT_EQ(routes[1].level, 1);
}

ArmedNpc walker(float health_share, std::uint8_t gait) {
  ArmedNpc npc = new_armed_npc(1, NpcSpawnRequest{});
  npc.script = make_route({{0, 0, 0}, {100, 0, 0}});
  npc.script->t = 0.1f;  // the cursor by the NPC
  npc.glide = 1.0f;
  npc.gait = gait;
  npc.vitals.max_health = 100;
  npc.vitals.health = 100 * health_share;
  npc.pos = npc.body.position = {10, 0, 0};
  return npc;
}

TEST(FollowRoute, WalksAtTheSpeedOfTheHealthTierAndGait) {
  struct Case {
    float share;
    std::uint8_t gait;
    std::optional<float> cap;
    float speed;
  };
  const Case cases[] = {
      {0.2f, 2, {}, 1.58f}, {0.6f, 0, {}, 1.79f}, {0.6f, 1, 1.0f, 1.0f}, {0.6f, 3, {}, 5.2f},
      {0.3f, 3, {}, 2.7f},  {0.3f, 1, {}, 1.33f}, {0.1f, 1, {}, 1.58f},  {0.6f, 9, {}, 5.2f},
  };
  for (const Case& c : cases) {
    ArmedNpc npc = walker(c.share, c.gait);
    npc.body.speed_limit = c.cap;
    ASSERT_TRUE(follow_route(npc, 0, 1, 0.1f));
    EXPECT_NEAR(npc.pos.x, 10 + c.speed * 0.1f, 1e-4f) << c.share << " " << int(c.gait);
    EXPECT_NEAR(npc.body.velocity.x, c.speed, 1e-3f);
    EXPECT_NEAR(npc.body.yaw, std::atan2(1.0f, 0.0f), 1e-6f);
    EXPECT_TRUE(npc.glide.has_value());
  }
}

TEST(FollowRoute, StopsOffTheLineOrWhenNotAskedAndClearsTheGlideOnArrival) {
  ArmedNpc npc = walker(1, 1);
  npc.pos = npc.body.position = {10, 0, 0.7f};
  EXPECT_FALSE(follow_route(npc, 1, 0, 0.05f / 1.79f));  // 0.7 > 0.6 + 0.05
  EXPECT_FALSE(npc.glide.has_value());

  npc = walker(1, 1);
  npc.pos = npc.body.position = {10, 0, 0.6f};
  EXPECT_TRUE(follow_route(npc, 1, 0, 0.05f / 1.79f));  // 0.6 m off is still walked back
  EXPECT_LT(npc.pos.z, 0.6f);

  for (float dt : {0.0f, -1.0f, NAN}) {
    npc = walker(1, 1);
    EXPECT_FALSE(follow_route(npc, 1, 0, dt));
    EXPECT_FALSE(npc.glide.has_value());
  }
  npc = walker(1, 1);
  EXPECT_FALSE(follow_route(npc, 0, 0, 0.1f));
  npc = walker(1, 1);
  npc.glide = 1.5f;
  EXPECT_FALSE(follow_route(npc, 1, 0, 0.1f));
  npc = walker(1, 1);
  npc.script->length = 0;
  EXPECT_FALSE(follow_route(npc, 1, 0, 0.1f));
  npc = walker(1, 1);
  npc.script.reset();
  EXPECT_FALSE(follow_route(npc, 1, 0, 0.1f));

  // The target 0.1 m ahead: one step of 0.179 m arrives, clears the glide and still moves.
  npc = walker(1, 1);
  npc.glide = 0.101f;
  npc.glide_time = 2;
  npc.body.position.y = npc.pos.y = 3;
  ASSERT_TRUE(follow_route(npc, 0, 1, 0.1f));
  EXPECT_FALSE(npc.glide.has_value());
  EXPECT_EQ(npc.glide_time, 0);
  EXPECT_NEAR(npc.pos.x, 10.1f, 1e-4f);
  EXPECT_EQ(npc.pos.y, 0);  // on the route's height
  EXPECT_EQ(npc.body.ground_height, 0);
}

}  // namespace
}  // namespace brenvik::game
