/*
 * Builds the starting combat world from its options and one environment variable, and moves an
 * existing world to a new origin. The rebase subtracts the same offset from the combat state,
 * points, events, entities and physics, which share one coordinate space, so skipping one would
 * leave it displaced from the rest.
 */
#include "brenvik/sim/combat_world/combat_world.hpp"

#include <cstdlib>

#include "brenvik/core/num.hpp"

namespace brenvik::sim {
namespace {

constexpr std::array<std::uint32_t, 17> actor_clips = {832, 833, 834, 6,    94,   712,  713,  759, 770,
                                                       778, 2056, 2068, 1039, 1046, 1046, 1053, 1047};

void shift(Vec3& p, const Vec3& o) {
  p.x -= o.x;
  p.y -= o.y;
  p.z -= o.z;
}

// A NaN level passes unchanged, as the combat state stores it.
float clamp_level(float level) { return level != level ? level : core::fclamp(level, 0.0f, 1.0f); }

}  // namespace

ActorRecord new_actor_record() {
  ActorRecord a;
  for (std::size_t i = 0; i < actor_clips.size(); ++i) a.clips[i] = actor_clips[i];
  a.blend = 0.5f;
  return a;
}

CombatWorld new_combat_world(const CombatOptions& options) {
  CombatWorld w;
  game::CombatConfig config;
  config.first = clamp_level(options.level);
  config.second = 22.0f;
  config.third = 45.0f;
  config.flag = options.value;
  w.combat = game::new_combat_state(config, combat_world_seed);
  w.actor_template = new_actor_record();
  w.body_template.health = game::new_body_health();
  // One entry for each health part, so an index means the same part in both lists.
  w.body_template.parts.assign(w.body_template.health.parts.size(), {0, false});
  const char* enemies = std::getenv("BRENVIK_ENEMIES");
  w.enemies = parse_enemies(enemies ? std::optional<std::string_view>(enemies) : std::nullopt);
  w.physics = new_physics_world(kCombatRagdolls);
  // The order changes here: input flags 2, 3 and 0 become slots 0, 1 and 2.
  w.option_flags = {options.flags[2], options.flags[3], options.flags[0]};
  return w;
}

void rebase_combat_world(CombatWorld& w, const Vec3& o) {
  game::rebase_combat(w.combat, o);
  for (WeightedPoint& p : w.weighted_points) {
    // Coordinates are stored already multiplied by w, so the offset is scaled too. With w = 2, x =
    // 10 is stored as 20; an offset of 3 leaves 14, which is 2 * 7.
    p.x -= p.w * o.x;
    p.y -= p.w * o.y;
    p.z -= p.w * o.z;
  }
  for (Vec3& p : w.placed_points) shift(p, o);
  for (Vec3& p : w.tagged_points) shift(p, o);
  if (w.focus) shift(*w.focus, o);
  for (game::CombatEvent& e : w.events) game::shift_combat_event(e, o);
  for (auto& [id, p] : w.points) shift(p, o);
  for (auto& [id, e] : w.entities) {
    for (auto& p : e.points)
      if (p) shift(*p, o);
    if (e.pair) {
      shift((*e.pair)[0], o);
      shift((*e.pair)[1], o);
    }
  }
  rebase_physics_world(w.physics, o);
}

}  // namespace brenvik::sim
