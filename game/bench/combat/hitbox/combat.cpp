// Combat leaf costs: the local path search on open ground, round one wall, in the U-shaped trap
// and toward a goal in a closed 4 x 4 m box (both of whose wider tries use up their expansions:
// one capped search, goal at most 1,500 us), and a ray tested against the hit capsules of 8 and
// 32 characters. Prints microseconds per call (best of five rounds) with the expansion counts.

#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/nav/local_path.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;
using testkit::sim::add_wall;
using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeTriangle;

// Each round's time is divided by its calls and the smallest quotient is returned, so a round
// slowed by other work on the machine doesn't raise the figure. Both counts must be above zero:
// with no rounds the 1e30 start value comes back, and with no calls the division has no meaning.
template <class F>
double best_microseconds(int rounds, int calls, F&& body) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) body();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
    if (us < best) best = us;
  }
  return best;
}

// The walls are added to a copy of the flat floor's triangles. The parameter is a plain function
// pointer, so a lambda passed here can't capture anything.
FakeFrameCollision world(void (*walls)(std::vector<FakeTriangle>&)) {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  walls(t);
  return FakeFrameCollision(std::move(t));
}

// A goal of 0 prints none.
void path_case(const char* name, const FakeFrameCollision& collision, game::Vec3 from, game::Vec3 to, int calls,
               double goal_us = 0) {
  // One untimed search fills the counts and the path to print; the timed calls below use the
  // overload without stats.
  game::LocalPathStats stats;
  const auto path = game::find_local_path(collision, from, to, stats);
  // Volatile writes count as visible effects, so the optimiser can't drop the searches whose
  // results feed them.
  volatile std::size_t sink = 0;
  const double us = best_microseconds(5, calls, [&] {
    const auto p = game::find_local_path(collision, from, to);
    sink = sink + (p ? p->size() : 0);
  });
  std::printf("find_local_path %-10s %10.1f us  %6u expansions  %u tries  %zu waypoints", name, us, stats.expansions,
              stats.tries, path ? path->size() : 0);
  if (goal_us > 0)
    std::printf("  (one capped search: goal <= %.0f us: %s)", goal_us, us <= goal_us ? "met" : "not met");
  std::printf("\n");
}

// Bodies stand in rows of eight, 2 m apart, the first row at z = 5: body 9 is at x = 2, z = 7.
void capsule_case(int characters) {
  std::vector<game::HitCapsules> bodies;
  for (int i = 0; i < characters; ++i)
    bodies.push_back(game::hit_capsules({static_cast<float>(i % 8) * 2.0f, 0, static_cast<float>(i / 8) * 2.0f + 5},
                                        0.3f * static_cast<float>(i), i % 3 == 0, i % 2 == 0, 1));
  int hits = 0;
  // The ray is tested against every body without stopping at a hit, so the time per ray divides
  // evenly into a cost per character.
  const double us = best_microseconds(5, 2000, [&] {
    for (const auto& b : bodies)
      if (game::ray_hit_capsules(b, {7, 1.2f, -5}, {0, 0, 1}, 100)) ++hits;
  });
  std::printf("ray_hit_capsules %2d characters %8.3f us per ray  %8.4f us per character\n", characters, us,
              us / characters);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::printf("usage: %s\nTimes the local path search in four worlds and a ray against the hit capsules of 8 "
                "and 32 characters, and prints microseconds per call with the expansion counts.\n",
                argv[0]);
    return std::string_view(argv[1]) == "--help" ? 0 : 1;
  }
  const FakeFrameCollision open = testkit::sim::flat_floor();
  const FakeFrameCollision one_wall = world([](std::vector<FakeTriangle>& t) {
    add_wall(t, {2.5f, 0, -3}, {2.5f, 0, 3}, 3);
  });
  // The goal at x = 28 lies just behind the closed end at x = 26, and the arms open only at x =
  // 80, so a route must run past the goal and come back about 52 m.
  const FakeFrameCollision trap = world([](std::vector<FakeTriangle>& t) {
    add_wall(t, {26, 0, -3}, {26, 0, 3}, 3);
    add_wall(t, {26, 0, 3}, {80, 0, 3}, 3);
    add_wall(t, {80, 0, -3}, {26, 0, -3}, 3);
  });
  path_case("open", open, {0, 0, 0}, {5, 0, 3}, 200);
  path_case("one wall", one_wall, {0, 0, 0}, {5, 0, 0}, 200);
  // The goal at x = 20 is the centre of the four walls, so no route reaches it and the search ends
  // without one.
  const FakeFrameCollision box = world([](std::vector<FakeTriangle>& t) {
    add_wall(t, {18, 0, -2}, {22, 0, -2}, 3);
    add_wall(t, {22, 0, -2}, {22, 0, 2}, 3);
    add_wall(t, {22, 0, 2}, {18, 0, 2}, 3);
    add_wall(t, {18, 0, 2}, {18, 0, -2}, 3);
  });
  path_case("U trap", trap, {0, 0, 0}, {28, 0, 0}, 5, 1500);
  path_case("boxed in", box, {0, 0, 0}, {20, 0, 0}, 5, 1500);
  capsule_case(8);
  capsule_case(32);
  return 0;
}
