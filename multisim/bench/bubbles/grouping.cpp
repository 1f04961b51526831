// The grouping of a step's players, per call: 64 players in 16 bands of four walking apart and
// together (so bubbles split and merge), and 1,024 players walking, dense over 6 km (one great
// group) and sparse over 30 km (many small ones). Prints
// p50, p99 and the largest time of each scenario over 3,000 calls, with the groups and changes
// seen, so that a change made for speed can be seen to leave the grouping as it was.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/multisim/bubbles/grouping.hpp"

namespace {

using namespace brenvik::multisim;
using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> micros;
  std::size_t groups = 0, changes = 0;
};

template <class Move>
Figures run(std::size_t players, int calls, Move move) {
  BubbleGrouping grouping;
  std::vector<PlayerPoint> points(players);
  for (std::size_t i = 0; i < players; ++i) points[i].id = static_cast<std::uint32_t>(i + 1);
  Figures f;
  for (int call = 0; call < calls; ++call) {
    move(points, call);
    const auto start = Clock::now();
    const auto changes = group_bubbles(grouping, points);
    f.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    f.groups += grouping.groups.size();
    f.changes += changes.size();
  }
  return f;
}

void print(const char* name, Figures f) {
  std::sort(f.micros.begin(), f.micros.end());
  const auto at = [&](double q) { return f.micros[std::size_t(q * double(f.micros.size() - 1))]; };
  std::printf("%-28s p50 %8.2f us  p99 %8.2f us  max %8.2f us  groups %zu  changes %zu\n", name, at(0.5), at(0.99),
              f.micros.back(), f.groups, f.changes);
}

}  // namespace

int main() {
  constexpr int calls = 3000;
  // Bands 3 km apart; in each, four players whose spacing breathes between 300 and 560 m, so
  // pairs cross the join (400 m) and keep (500 m) distances every few seconds of play.
  print("64 players in 16 bands", run(64, calls, [](std::vector<PlayerPoint>& p, int call) {
          const float breath = 430 + 130 * std::sin(float(call) * 0.02f);
          for (std::size_t i = 0; i < p.size(); ++i) {
            const float band = float(i / 4) * 3000;
            p[i].x = band + float(i % 4) * breath;
            p[i].z = float(i % 4) * 30;
          }
        }));
  for (const float extent : {6000.0f, 30000.0f}) {
    auto rng = brenvik::core::XorShift64Star::seeded(48879);
    const auto name = extent < 10000 ? "1024 players over 6 km" : "1024 players over 30 km";
    print(name, run(1024, calls, [&](std::vector<PlayerPoint>& p, int call) {
            if (call == 0) {
              for (auto& q : p) {
                q.x = rng.uniform() * extent;
                q.z = rng.uniform() * extent;
              }
            }
            for (auto& q : p) {  // a walk of up to 1 m a step on each axis
              q.x += float(int(rng.below(5)) - 2) * 0.5f;
              q.z += float(int(rng.below(5)) - 2) * 0.5f;
            }
          }));
  }
  return 0;
}
