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

game::RagdollWorld twelve_ragdolls() {
  game::RagdollWorld w = game::new_ragdoll_world();
  for (int i = 0; i < 12; ++i)
    game::build_ragdoll(w, testkit::generic_male_bones({3.0f * (i % 4), 1.5f, 3.0f * (i / 4)}),
                        testkit::calm_ragdoll_params());
  return w;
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

  // The whole world step: patches, tone, two engine steps, settling.
  game::RagdollWorld a = twelve_ragdolls();
  const auto t0 = Clock::now();
  for (int i = 0; i < ticks; ++i) game::step_ragdoll_world(a, dt, floor);
  const double world_step = micros(Clock::now() - t0) / ticks;

  // The engine's steps alone on a world built and patched the same way.
  game::RagdollWorld b = twelve_ragdolls();
  game::step_ragdoll_world(b, dt, floor);
  const auto t1 = Clock::now();
  for (int i = 0; i < ticks; ++i) {
    b.engine.step();
    b.engine.step();
  }
  const double engine_steps = micros(Clock::now() - t1) / ticks;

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

  std::printf("ragdoll world step, 12 ragdolls: %.1f us per tick (1/60 s)\n", world_step);
  std::printf("  of which rigid-body engine steps: %.1f us (%.0f%%)\n", engine_steps,
              world_step > 0 ? 100.0 * engine_steps / world_step : 0.0);
  std::printf("100 character steps: %.1f us per tick (no time inside the engine)\n", characters);
  return 0;
}
