// Cost of the combat step with scripted characters and allies, on the fake frame collision with
// the real on-foot controller: microseconds per combat_step with 16 scripted characters on four
// routes (covers, junctions, patrol stretches) and 4 allies beside the player, at rest (the
// player far away) and in a fight (the characters alerted), as the mean over 300 steps and the
// slowest step beside it.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/combat/route/route.hpp"
#include "brenvik/game/combat/scripted/route_check.hpp"
#include "brenvik/game/combat/step/combat_step.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/testkit/sim/frame_fakes.hpp"

namespace {

using namespace brenvik;
using game::Vec3;
namespace ss = game::script_step;

// Route k runs 20 m along z at x = 6k - 9, 15 to 35 m in front of the player at the origin,
// with covers and a junction onto the next route.
game::Route route(std::uint32_t k) {
  const float x = 6.0f * static_cast<float>(k) - 9.0f;
  game::Route r = game::make_route(k + 1, {{x, 0, 15}, {x, 0, 25}, {x, 0, 35}},
                                   {{ss::Cover{}, 0.3f}, {ss::Cover{.facing = std::nullopt, .crouch = true}, 0.6f},
                                    {ss::Cover{.facing = std::nullopt, .hide_in_pause = true}, 0.9f}, {ss::Wait{1.5f, 1}, 0.5f},
                                    {ss::Behaviour{static_cast<std::uint8_t>(k % 2 == 0 ? 0 : 4)}, 0.1f}});
  r.junctions = {{.usable = 1, .route_id = (k + 1) % 4 + 1, .target_t = 0.5f, .t = 0.5f}};
  for (auto& p : r.patrol) p = {true, 0.1f, 0.9f};
  r.rest_entry[1] = 1;
  r.capacity = 8;
  r.route_gait = 3;
  r.calms = 1;
  r.flags = 0x10;
  return r;
}

game::CombatState scene(bool fight) {
  game::CombatState s = game::new_combat_state(game::CombatConfig{}, 28282);
  const Vec3 player = fight ? Vec3{0, 0, 0} : Vec3{0, 0, -200};
  s.player.position = player;
  s.player.capsules = game::hit_capsules(player, 0, false, false, 1);
  s.player.vitals.invulnerable = true;
  s.relations[6][4] = 2;
  for (std::uint32_t k = 0; k < 4; ++k) s.routes.push_back(route(k));
  const game::WeaponIndex guns[] = {game::weapon::pistol, game::weapon::smg, game::weapon::ak47, game::weapon::shotgun};
  for (int i = 0; i < 16; ++i) {
    game::Route r = s.routes[static_cast<std::size_t>(i % 4)];
    r.t = 0.2f + 0.2f * static_cast<float>(i / 4);
    const Vec3 at = game::route_point_at(r, r.t);
    game::NpcSpawnRequest q;
    q.position = at;
    q.heading = 3.14159265f;
    q.weapon = game::WeaponState{.rounds = 30, .reserve = 300, .weapon = guns[i % 4]};
    game::spawn_armed_npc(s, q);
    game::ArmedNpc& npc = s.npcs.back();
    npc.script = r;
    npc.att = fight ? game::Attitude::Alerted : game::Attitude::Alert;
    npc.alert_time = fight ? 30.0f : 0.0f;
    npc.squad = static_cast<std::uint8_t>(i % 4);
    npc.squad_rank = static_cast<std::uint8_t>(i / 4);
  }
  for (int i = 0; i < 4; ++i) {
    game::NpcSpawnRequest q;
    q.position = {player.x - 3.0f + 2.0f * static_cast<float>(i), 0, player.z + 1};
    q.weapon = game::WeaponState{.rounds = 30, .reserve = 300, .weapon = game::weapon::smg};
    q.ally_slot = 0;
    game::spawn_armed_npc(s, q);
    game::ArmedNpc& ally = s.npcs.back();
    ally.side = 2;
    ally.ally = game::AllyOrders{{0, 0, 1}, static_cast<float>(i % 2) * 0.5f, false};
  }
  return s;
}

struct StepFigures {
  double mean_us = 0, slowest_us = 0;
};

StepFigures time_steps(bool fight) {
  const auto world = testkit::sim::flat_floor();
  game::CombatState s = scene(fight);
  StepFigures f;
  double total = 0;
  for (int i = 0; i < 300; ++i) {
    const auto start = std::chrono::steady_clock::now();
    game::combat_step(s, world, 1.0f / 30);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    total += us;
    if (us > f.slowest_us) f.slowest_us = us;
    s.events.clear();
    for (game::ArmedNpc& npc : s.npcs) npc.vitals.health = npc.vitals.max_health;  // everyone stays in the fight
  }
  f.mean_us = total / 300;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::puts("usage: bench-game-combat-scripted-routes_allies\n"
              "Prints microseconds per combat step with 16 scripted characters on routes and 4 allies,\n"
              "at rest and in a fight (mean of 300 steps and the slowest).");
    return std::string_view(argv[1]) == "--help" ? 0 : 1;
  }
  for (bool fight : {false, true}) {
    const StepFigures f = time_steps(fight);
    std::printf("combat_step 16 scripted + 4 allies %-5s  %8.2f us mean  %8.2f us slowest\n", fight ? "fight" : "rest",
                f.mean_us, f.slowest_us);
  }
  return 0;
}
