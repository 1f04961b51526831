// Prints the time of one ragdoll world step with 12 falling ragdolls, the share of it spent in
// the rigid-body engine's own steps, and the time of 100 character steps (which never enter the
// engine).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "brenvik/game/player/character.hpp"
#include "brenvik/game/ragdoll/ragdoll_world.hpp"
#include "brenvik/testkit/ragdoll/bone_table.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// `count` ragdolls dropped from 1.5 m on a grid of four columns `spacing` metres apart.
game::RagdollWorld ragdolls(int count, float spacing) {
  game::RagdollWorld w = game::new_ragdoll_world();
  for (int i = 0; i < count; ++i)
    game::build_ragdoll(w, testkit::generic_male_bones({spacing * (i % 4) - 18, 1.5f, spacing * (i / 4) - 12}),
                        testkit::calm_ragdoll_params());
  return w;
}

struct Figures {
  double world_step = 0;    // microseconds per tick
  double engine_steps = 0;  // of which inside the engine's own pipeline
};

// Every ragdoll's ground patch meets every capsule near it, so ragdolls lying close together
// cost more than the sum of lone ones.
Figures time_world(int count, float spacing, const game::FrameCollision& floor, int ticks, float dt) {
  game::RagdollWorld w = ragdolls(count, spacing);
  const double engine_before = w.engine.engine_seconds();
  const auto t0 = Clock::now();
  for (int i = 0; i < ticks; ++i) game::step_ragdoll_world(w, dt, floor);
  Figures f;
  f.world_step = micros(Clock::now() - t0) / ticks;
  f.engine_steps = (w.engine.engine_seconds() - engine_before) * 1e6 / ticks;
  return f;
}

void print(const char* what, const Figures& f) {
  std::printf("%s: %.1f us per tick (1/60 s), of which inside the rigid-body engine %.1f us (%.0f%%)\n", what,
              f.world_step, f.engine_steps, f.world_step > 0 ? 100.0 * f.engine_steps / f.world_step : 0.0);
}

// A floor of 2 m squares over 60 m, like the bucketed triangles of a street, not one huge pair.
testkit::sim::FakeFrameCollision street_floor() {
  std::vector<testkit::sim::FakeTriangle> t;
  for (float x = -30; x < 30; x += 2)
    for (float z = -30; z < 30; z += 2) {
      t.push_back({{x, 0, z}, {x + 2, 0, z + 2}, {x + 2, 0, z}});
      t.push_back({{x, 0, z}, {x, 0, z + 2}, {x + 2, 0, z + 2}});
    }
  return testkit::sim::FakeFrameCollision(std::move(t));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: bench-game-ragdoll-bodies\nTimes ragdoll world steps (12 ragdolls) and character steps.\n");
    return 0;
  }
  const auto floor = street_floor();
  constexpr int ticks = 240;  // four seconds at 60 ticks a second: falling, landing, lying
  constexpr float dt = 1.0f / 60.0f;

  const Figures spread = time_world(12, 12.0f, floor, ticks, dt);
  const Figures close = time_world(12, 3.0f, floor, ticks, dt);
  const Figures lone = time_world(1, 12.0f, floor, ticks, dt);

  // 100 characters walking across a floor with a box on it, one step each.
  const auto box = testkit::sim::box({-50, 0, 10}, {50, 0, 12}, 2.0f);
  std::vector<game::CharacterState> people(100);
  for (int i = 0; i < 100; ++i) {
    people[static_cast<std::size_t>(i)].position = {static_cast<float>(i) - 50.0f, 0, 0};
    people[static_cast<std::size_t>(i)].clips = std::make_shared<game::TableClips>();
  }
  const game::CharacterControls walk{0, -1, 0};
  const auto t2 = Clock::now();
  for (int i = 0; i < ticks; ++i)
    for (auto& p : people) game::character_step(p, walk, box, dt);
  const double characters = micros(Clock::now() - t2) / ticks;

  print("ragdoll world step, 12 ragdolls 12 m apart", spread);
  print("ragdoll world step, 12 ragdolls 3 m apart", close);
  print("ragdoll world step, 1 ragdoll", lone);
  std::printf("100 character steps: %.1f us per tick (no time inside the engine)\n", characters);
  return 0;
}
