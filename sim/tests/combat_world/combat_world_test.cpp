/*
 * Checks how the enemies setting is read, what a new combat world holds and how its positions move
 * to a new origin. The parsing tests pass text straight to parse_enemies, while new_combat_world
 * takes it from BRENVIK_ENEMIES. That variable is shared by the whole process, so both world tests
 * unset it before creating a world.
 */
#include "brenvik/sim/combat_world/combat_world.hpp"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"

namespace brenvik::sim {
namespace {

TEST(ParseEnemies, TheSettingsFieldsAndItsUnusableForms) {
  struct Case {
    std::optional<std::string_view> value;
    // No mode marks the setting as unusable; the rest of such a row is filler and is not compared.
    std::optional<EnemiesMode> mode;
    std::optional<game::WeaponIndex> weapon;
    std::uint32_t count;
    float distance;
  };
  using enum EnemiesMode;
  // Fields are count, weapon, distance and mode, split at colons. A missing or empty weapon gives
  // index 0, "none" gives no weapon and an unknown name spoils the whole setting, while an
  // unreadable distance just falls back to 12. The count must fit 32 bits: 4294967295 passes, one
  // more does not. Weapon names ignore case but modes do not, so "Aggressive" ends up as Default.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 0, 12},
      {"", std::nullopt, std::nullopt, 0, 12},
      {"x", std::nullopt, std::nullopt, 0, 12},
      {"+", std::nullopt, std::nullopt, 0, 12},
      {"-", std::nullopt, std::nullopt, 0, 12},
      {"-3", std::nullopt, std::nullopt, 0, 12},
      {"4294967296", std::nullopt, std::nullopt, 0, 12},
      {"3", Default, 0, 3, 12},
      {"4294967295", Default, 0, 4294967295u, 12},
      {"+3: none :7.5:passive", Passive, std::nullopt, 3, 7.5f},
      {"3::", Default, 0, 3, 12},
      {"3:nosuchgun:5:aggressive", std::nullopt, std::nullopt, 0, 12},
      {"3:shotgun:far:Aggressive", Default, game::weapon::shotgun, 3, 12},
      {"3:SHOTGUN:2:aggressive:extra", Aggressive, game::weapon::shotgun, 3, 2},
      {"\t2\u3000:pistol", Default, game::weapon::pistol, 2, 12},
      {"3:pistol:4:", Default, game::weapon::pistol, 3, 4},
  };
  for (const Case& c : cases) {
    const EnemiesConfig e = parse_enemies(c.value);
    const std::string shown(c.value.value_or("<unset>"));
    EXPECT_EQ(e.mode, c.mode) << shown;
    if (!c.mode) continue;
    EXPECT_EQ(e.weapon, c.weapon) << shown;
    EXPECT_EQ(e.count, c.count) << shown;
    EXPECT_EQ(e.distance, c.distance) << shown;
  }
  // Bytes that are not UTF-8 make the setting unusable.
  EXPECT_FALSE(parse_enemies(std::string_view("3\xff")).mode.has_value());
}

// A bad distance costs only that field: count and mode survive and the warning quotes the text.
// 1e39 belongs here because it exceeds the largest float, about 3.4e38.
TEST(ParseEnemies, ADistanceThatIsNotAFiniteNonNegativeNumberKeepsTheDefaultWithAWarning) {
  core::log::CaptureSink sink;
  for (const std::string_view value : {"3:pistol:nan", "3:pistol:inf", "3:pistol:-inf", "3:pistol:1e39",
                                       "3:pistol:-0.5:passive", "3:pistol:NaN:aggressive"}) {
    SCOPED_TRACE(value);
    sink.clear();
    const EnemiesConfig e = parse_enemies(value);
    EXPECT_EQ(e.distance, 12.0f);
    EXPECT_EQ(e.count, 3u);
    EXPECT_TRUE(e.mode.has_value());
    // The prefix "3:pistol:" has nine characters, so the distance starts at 9. With "-0.5:passive"
    // after it the next colon is at 13, which leaves 13 - 9 = 4 characters, "-0.5".
    const std::string field(value.substr(9, value.find(':', 9) == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : value.find(':', 9) - 9));
    bool named = false;
    for (const auto& r : sink.records())
      named = named || (r.level == core::log::Level::warn && r.text.find(field) != std::string::npos &&
                        r.text.starts_with("BRENVIK_ENEMIES"));
    EXPECT_TRUE(named) << field;
  }
  sink.clear();
  EXPECT_EQ(parse_enemies("3:pistol:0").distance, 0.0f);
  EXPECT_EQ(parse_enemies("3:pistol:250.5").distance, 250.5f);
  EXPECT_TRUE(sink.records().empty());
}

TEST(CombatWorld, CreatedWithItsDefaults) {
  ::unsetenv("BRENVIK_ENEMIES");
  CombatOptions options;
  // The level is limited to 0..1: 1.5 becomes 1 here, and -2 becomes 0 further down.
  options.level = 1.5f;
  options.value = 7;
  options.flags = {true, false, false, true};
  CombatWorld w = new_combat_world(options);
  EXPECT_EQ(w.combat.config.first, 1.0f);
  EXPECT_EQ(w.combat.config.second, 22.0f);
  EXPECT_EQ(w.combat.config.third, 45.0f);
  EXPECT_EQ(w.combat.config.flag, 7);
  EXPECT_EQ(w.combat.rng.state, core::XorShift64Star::seeded(28282).state);
  EXPECT_EQ(w.physics.max_ragdolls, kCombatRagdolls);
  EXPECT_TRUE(w.physics.active_ragdolls.empty());
  EXPECT_TRUE(w.physics.resting_poses.empty());
  EXPECT_EQ(w.physics.world.gravity, (Vec3{0, -9.81f, 0}));
  EXPECT_TRUE(w.physics.world.rows.empty());
  EXPECT_FALSE(w.enemies.mode.has_value());
  // Neither the first three nor the last three input flags read false, true, true, so a plain copy
  // would fail here.
  EXPECT_EQ(w.option_flags, (std::array<bool, 3>{false, true, true}));
  EXPECT_EQ(w.bytes, (std::array<std::uint8_t, 5>{1, 0, 0, 0, 1}));
  const std::uint32_t clips[] = {832, 833, 834, 6,    94,   712,  713,  759, 770,
                                 778, 2056, 2068, 1039, 1046, 1046, 1053, 1047};
  for (std::size_t i = 0; i < 17; ++i) EXPECT_EQ(w.actor_template.clips[i], clips[i]) << i;
  EXPECT_EQ(w.actor_template.blend, 0.5f);
  EXPECT_EQ(w.body_template.parts.size(), w.body_template.health.parts.size());
  EXPECT_FALSE(w.body_template.parts.empty());
  EXPECT_TRUE(w.events.empty());
  EXPECT_FALSE(w.focus.has_value());

  options.level = -2;
  EXPECT_EQ(new_combat_world(options).combat.config.first, 0.0f);
  options.level = NAN;
  // NaN passes the limit unchanged; it needs isnan because NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(new_combat_world(options).combat.config.first));
  // The environment is read on every call.
  ::setenv("BRENVIK_ENEMIES", "5:none", 1);
  const CombatWorld armed = new_combat_world(options);
  ::unsetenv("BRENVIK_ENEMIES");
  EXPECT_EQ(armed.enemies.mode, EnemiesMode::Default);
  EXPECT_EQ(armed.enemies.count, 5u);
  EXPECT_FALSE(armed.enemies.weapon.has_value());
}

// Rebasing subtracts the new origin from positions and leaves directions alone. For the spawned
// character, (12, 1, -18) less (10, 1, -20) is (2, 0, 2).
TEST(CombatWorld, MovedWithTheFrame) {
  ::unsetenv("BRENVIK_ENEMIES");
  CombatWorld w = new_combat_world(CombatOptions{});
  const Vec3 o{10, 1, -20};
  game::NpcSpawnRequest r;
  r.position = {12, 1, -18};
  game::spawn_armed_npc(w.combat, r);
  // The coordinates are stored multiplied by the weight, here 2, so the shift must be multiplied
  // too: 22 - 2 * 10 = 2 for x and -38 + 2 * 20 = 2 for z. The weight itself stays.
  w.weighted_points.push_back({2 * 11, 2 * 2, 2 * -19, 2});
  w.placed_points.push_back({10, 1, -20});
  w.tagged_points.push_back({11, 1, -20});
  w.focus = Vec3{10, 0, 0};
  w.points[4] = {20, 2, -40};
  EntityRecord e;
  // Slot 0 is left empty and must stay so, not turn into a shifted zero.
  e.points[1] = Vec3{10, 1, -20};
  e.pair = std::array<Vec3, 2>{Vec3{10, 1, -20}, Vec3{11, 2, -21}};
  w.entities[9] = e;
  w.events.push_back({game::combat_event::shot, game::ShotEvent{3, {10, 1, -20}, {1, 0, 0}, 0}});
  w.events.push_back({game::combat_event::bark, game::BarkEvent{3, 4}});
  w.events.push_back({0, game::BodyHitEvent{1, {}, 3, {10, 1, -20}, {0, 1, 0}, {1, 0, 0}, false}});

  rebase_combat_world(w, o);
  EXPECT_EQ(w.combat.npcs[0].pos, (Vec3{2, 0, 2}));
  const WeightedPoint& wp = w.weighted_points[0];
  EXPECT_EQ(wp.x, 2.0f);
  EXPECT_EQ(wp.y, 2.0f);
  EXPECT_EQ(wp.z, 2.0f);
  EXPECT_EQ(wp.w, 2.0f);
  EXPECT_EQ(w.placed_points[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(w.tagged_points[0], (Vec3{1, 0, 0}));
  EXPECT_EQ(*w.focus, (Vec3{0, -1, 20}));
  EXPECT_EQ(w.points[4], (Vec3{10, 1, -20}));
  EXPECT_EQ(*w.entities[9].points[1], (Vec3{0, 0, 0}));
  EXPECT_FALSE(w.entities[9].points[0].has_value());
  EXPECT_EQ((*w.entities[9].pair)[1], (Vec3{1, 1, -1}));
  const auto& shot = std::get<game::ShotEvent>(w.events[0].payload);
  EXPECT_EQ(shot.origin, (Vec3{0, 0, 0}));
  EXPECT_EQ(shot.direction, (Vec3{1, 0, 0}));
  EXPECT_EQ(std::get<game::BarkEvent>(w.events[1].payload).code, 4);
  EXPECT_EQ(std::get<game::BodyHitEvent>(w.events[2].payload).point, (Vec3{0, 0, 0}));
}

}  // namespace
}  // namespace brenvik::sim
