#pragma once
// The combat and physics part of one bubble: its combat state (built, moved with the frame and
// released with the bubble, never stepped), its ragdoll world, the combat events of the tick
// that the pedestrian step reads, the templates of its actors and body health, the stored
// positions other parts of the bubble keep, and the enemies setting read from the environment.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brenvik/game/combat/health/body_health.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/sim/physics/physics_world.hpp"

namespace brenvik::sim {

// The seed of every bubble's combat state.
inline constexpr std::uint64_t combat_world_seed = 28282;

// The part of the world options the combat world takes.
struct CombatOptions {
  float level = 1.0f;
  std::uint16_t value = 1;
  std::array<bool, 4> flags{true, true, true, true};
};

enum class EnemiesMode : std::uint8_t { Default, Aggressive, Passive };

// The BRENVIK_ENEMIES setting: "count[:weapon[:distance[:mode]]]"; no mode when the setting is
// absent or unusable.
struct EnemiesConfig {
  std::optional<EnemiesMode> mode;
  std::optional<game::WeaponIndex> weapon;  // none: unarmed
  std::uint32_t count = 0;
  float distance = 12.0f;  // m; a distance field that is not a finite number >= 0 keeps 12
};

// The clips and values an actor starts with.
struct ActorRecord {
  std::uint32_t number = 0;
  bool flag = false;
  std::array<std::optional<std::uint32_t>, 17> clips{};
  std::optional<float> blend;
  std::uint64_t counter = 0;
  std::uint32_t last = 0;
};

struct EntityRecord {
  std::string name;
  std::vector<std::string> strings;
  ActorRecord actor;
  std::array<std::optional<Vec3>, 3> points;
  std::optional<std::array<Vec3, 2>> pair;
};

struct BodyTemplate {
  game::BodyHealth health;
  std::vector<std::pair<std::uint32_t, bool>> parts;  // one per body part
  bool flag = false;
};

struct WeightedPoint {
  float x = 0, y = 0, z = 0, w = 0;  // the point times w, and w
};

struct CombatWorld {
  PhysicsWorld physics;
  ActorRecord actor_template;
  game::CombatState combat;
  std::unordered_map<std::uint32_t, EntityRecord> entities;
  std::unordered_map<std::uint32_t, Vec3> points;
  std::array<std::unordered_set<std::uint32_t>, 4> id_sets;
  std::uint64_t counter = 0;
  BodyTemplate body_template;
  std::vector<WeightedPoint> weighted_points;
  std::vector<Vec3> placed_points;
  std::vector<Vec3> tagged_points;
  std::vector<game::CombatEvent> events;  // this tick's, read by the pedestrian step
  EnemiesConfig enemies;
  std::optional<Vec3> focus;
  std::array<bool, 3> option_flags{};  // the options' third, fourth and first flags
  std::array<std::uint8_t, 5> bytes{1, 0, 0, 0, 1};
};

// The actor record with the 17 clips every actor starts with.
ActorRecord new_actor_record();

// Parses the enemies setting's value (none when it is not set).
EnemiesConfig parse_enemies(std::optional<std::string_view> value);

// A bubble's combat world; reads BRENVIK_ENEMIES each time.
CombatWorld new_combat_world(const CombatOptions& options);

// Every stored world position moves by minus the offset (the change of the frame's origin).
void rebase_combat_world(CombatWorld& world, const Vec3& offset);

}  // namespace brenvik::sim
