// Cover search costs: find_cover on open ground (16 probes that find nothing) and among 16 short
// walls round the character (every probe scored and tested), and the cached repeat of a failed
// search. Prints microseconds per call (best of five rounds).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "brenvik/game/combat/state/cover.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;
using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeTriangle;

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

// 16 walls, 2 m wide and 3 m high, on a ring of 6 m round the origin, each facing it.
FakeFrameCollision ring_of_walls() {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  for (int i = 0; i < 16; ++i) {
    const float a = static_cast<float>(i) * 0.0625f * 2.0f * 3.14159265f;
    const float cx = 6 * std::sin(a), cz = 6 * std::cos(a);
    const float lx = std::cos(a), lz = -std::sin(a);  // along the wall
    testkit::sim::add_wall(t, {cx - lx, 0, cz - lz}, {cx + lx, 0, cz + lz}, 3);
  }
  return FakeFrameCollision(std::move(t));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::puts("usage: bench-game-combat-state-cover_search\n"
              "Prints microseconds per cover search on open ground, among 16 walls and cached.");
    return std::string_view(argv[1]) == "--help" ? 0 : 1;
  }
  const game::Vec3 from{0, 0, 0}, threat{20, 0, 3};
  const FakeFrameCollision open = testkit::sim::flat_floor();
  const FakeFrameCollision walls = ring_of_walls();
  int found = 0;
  const double open_us = best_microseconds(5, 2000, [&] { found += find_cover(open, from, threat, 10).has_value(); });
  const double walls_us = best_microseconds(5, 200, [&] { found += find_cover(walls, from, threat, 10).has_value(); });
  game::NpcSpawnRequest request;
  game::ArmedNpc npc = game::new_armed_npc(1, request);
  const double cached_us =
      best_microseconds(5, 20000, [&] { found += find_cover_cached(npc, open, from, threat).has_value(); });
  std::printf("find_cover, no wall:      %8.3f us\n", open_us);
  std::printf("find_cover, 16 walls:     %8.3f us\n", walls_us);
  std::printf("find_cover_cached, hit:   %8.3f us\n", cached_us);
  std::printf("(covers found: %d)\n", found);
  return 0;
}
