// Costs of the combat step and of one shot, on the fake frame collision with the real on-foot
// controller: microseconds per combat_step for 4, 16 and 32 armed characters fighting in the
// open (attack) and from behind walls (cover), as the mean over 300 steps with the path and
// cover searches included as they occur and the slowest step beside it; the same for 32
// characters ordered to close in on the player, who stands behind one 40 m wall or inside a
// closed 4 x 4 m box (every step plans paths up to its budget), beside their goals; and
// microseconds per npc_fire among 0, 8 and 32 characters (best of five rounds).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/game/combat/state/cover.hpp"
#include "brenvik/game/combat/state/fire.hpp"
#include "brenvik/game/combat/step/combat_step.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace {

using namespace brenvik;
using game::Vec3;
using testkit::sim::FakeFrameCollision;
using testkit::sim::FakeTriangle;

constexpr float pi = 3.14159265f;
const game::WeaponIndex guns[] = {game::weapon::pistol, game::weapon::smg, game::weapon::ak47, game::weapon::shotgun};

// Where the i-th of n characters stands: on an arc 12 to 18 m in front of the player at the origin.
Vec3 post(int i, int n) {
  const float a = (static_cast<float>(i) / static_cast<float>(n) - 0.5f) * 2.4f;
  const float r = 12.0f + static_cast<float>(i % 4) * 2.0f;
  return {r * std::sin(a), 0, r * std::cos(a)};
}

// One 2 m wide, 3 m high wall 1.5 m in front of each post, across the line to the player.
FakeFrameCollision walls_for(int n) {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  for (int i = 0; i < n; ++i) {
    const Vec3 p = post(i, n);
    const float r = std::hypot(p.x, p.z);
    const float ux = p.x / r, uz = p.z / r;
    const Vec3 c{p.x - 1.5f * ux, 0, p.z - 1.5f * uz};
    testkit::sim::add_wall(t, {c.x + uz, 0, c.z - ux}, {c.x - uz, 0, c.z + ux}, 3);
  }
  return FakeFrameCollision(std::move(t));
}

game::CombatState fight(int n, const game::FrameCollision& world, bool in_cover) {
  game::CombatState s = game::new_combat_state(game::CombatConfig{}, 28282);
  s.player.capsules = game::hit_capsules({}, 0, false, false, 1);
  s.player.vitals.invulnerable = true;  // the player stays in the fight
  for (int i = 0; i < n; ++i) {
    game::NpcSpawnRequest r;
    r.position = post(i, n);
    r.heading = std::atan2(-r.position.x, -r.position.z);
    r.order = game::npc_order::Default{};
    r.weapon = game::WeaponState{.rounds = 30, .reserve = 300, .weapon = guns[i % 4]};
    game::spawn_armed_npc(s, r);
    game::ArmedNpc& npc = s.npcs.back();
    npc.state = game::npc_state::Attack{};
    if (in_cover)
      if (auto spot = game::find_cover(world, npc.pos, {0, 1.6f, 0}, 10))
        npc.state = game::npc_state::InCover{*spot, false, 1.0f + 0.1f * static_cast<float>(i % 8)};
  }
  return s;
}

// The scenes where every character plans paths: the player behind a 40 m wall across the
// characters' side, or boxed in.
enum class Scene { behind_wall, boxed_in };

FakeFrameCollision scene_world(Scene scene) {
  std::vector<FakeTriangle> t = testkit::sim::flat_floor().triangles();
  if (scene == Scene::behind_wall) {
    testkit::sim::add_wall(t, {-20, 0, 4}, {20, 0, 4}, 3);
  } else {
    testkit::sim::add_wall(t, {-2, 0, -2}, {2, 0, -2}, 3);
    testkit::sim::add_wall(t, {2, 0, -2}, {2, 0, 2}, 3);
    testkit::sim::add_wall(t, {2, 0, 2}, {-2, 0, 2}, 3);
    testkit::sim::add_wall(t, {-2, 0, 2}, {-2, 0, -2}, 3);
  }
  return FakeFrameCollision(std::move(t));
}

game::CombatState closing_in(int n) {
  game::CombatState s = game::new_combat_state(game::CombatConfig{}, 28282);
  s.player.capsules = game::hit_capsules({}, 0, false, false, 1);
  s.player.vitals.invulnerable = true;
  for (int i = 0; i < n; ++i) {
    game::NpcSpawnRequest r;
    r.position = post(i, n);
    r.heading = std::atan2(-r.position.x, -r.position.z);
    r.order = game::npc_order::Approach{1.0f};
    r.weapon = game::WeaponState{.rounds = 30, .reserve = 300, .weapon = guns[i % 4]};
    game::spawn_armed_npc(s, r);
    s.npcs.back().state = game::npc_state::Idle{};
  }
  return s;
}

struct StepFigures {
  double mean_us = 0, slowest_us = 0;
  int covered = 0;  // characters that began behind a wall
};

StepFigures time_steps(int n, bool in_cover) {
  const FakeFrameCollision world = in_cover ? walls_for(n) : testkit::sim::flat_floor();
  game::CombatState s = fight(n, world, in_cover);
  StepFigures f;
  for (const game::ArmedNpc& npc : s.npcs) f.covered += std::holds_alternative<game::npc_state::InCover>(npc.state);
  double total = 0;
  for (int i = 0; i < 300; ++i) {
    const auto start = std::chrono::steady_clock::now();
    game::combat_step(s, world, 1.0f / 30);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    total += us;
    if (us > f.slowest_us) f.slowest_us = us;
    s.events.clear();
  }
  f.mean_us = total / 300;
  return f;
}

StepFigures time_scene(Scene scene, int n) {
  const FakeFrameCollision world = scene_world(scene);
  game::CombatState s = closing_in(n);
  StepFigures f;
  double total = 0;
  for (int i = 0; i < 300; ++i) {
    const auto start = std::chrono::steady_clock::now();
    game::combat_step(s, world, 1.0f / 30);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    total += us;
    if (us > f.slowest_us) f.slowest_us = us;
    s.events.clear();
  }
  f.mean_us = total / 300;
  return f;
}

const char* verdict(bool met) { return met ? "met" : "not met"; }

double fire_us(int n) {
  const FakeFrameCollision world = testkit::sim::wall(30, 10);
  game::CombatState s = fight(n, world, false);
  constexpr int calls = 2000;
  const double seconds = testkit::best_seconds(5, [&] {
    for (int i = 0; i < calls; ++i) {
      const float a = (static_cast<float>(i % 64) / 64.0f - 0.5f) * 2.4f;
      game::npc_fire(s, 999, game::weapon::pistol, {0, 1.4f, 0}, {std::sin(a), 0, std::cos(a)}, world);
      s.events.clear();
      for (game::ArmedNpc& npc : s.npcs) npc.vitals.health = 6;  // keep every target alive
    }
  });
  return seconds / calls * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::puts("usage: bench-game-combat-step-combat\n"
              "Prints microseconds per combat step (4, 16 and 32 characters in attack and in cover;\n"
              "mean of 300 steps and the slowest), for 32 characters closing in on a player behind a\n"
              "40 m wall and in a closed box (beside their goals), and per shot among 0, 8 and 32\n"
              "characters.");
    return std::string_view(argv[1]) == "--help" ? 0 : 1;
  }
  for (bool cover : {false, true})
    for (int n : {4, 16, 32}) {
      const StepFigures f = time_steps(n, cover);
      std::printf("combat_step %2d characters in %-6s  %8.2f us mean  %8.2f us slowest  (%d began in cover)\n", n,
                  cover ? "cover" : "attack", f.mean_us, f.slowest_us, f.covered);
    }
  {
    const StepFigures wall = time_scene(Scene::behind_wall, 32);
    std::printf("combat_step 32 closing in behind a 40 m wall  %8.2f us mean (goal <= 1000: %s)  %8.2f us slowest"
                " (goal <= 4000: %s)\n",
                wall.mean_us, verdict(wall.mean_us <= 1000), wall.slowest_us, verdict(wall.slowest_us <= 4000));
    const StepFigures box = time_scene(Scene::boxed_in, 32);
    std::printf("combat_step 32 closing in on a boxed-in player %8.2f us mean (goal <= 2000: %s)  %8.2f us slowest\n",
                box.mean_us, verdict(box.mean_us <= 2000), box.slowest_us);
  }
  for (int n : {0, 8, 32}) std::printf("npc_fire among %2d characters  %8.3f us\n", n, fire_us(n));
  return 0;
}
