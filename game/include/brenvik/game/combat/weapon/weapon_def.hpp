#pragma once
// One weapon's record as the registry holds it. Every text in a record is permanent (a literal
// of the built-in table or an interned copy), so records and their texts may be kept for the
// life of the process.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

namespace brenvik::game {

// Index of a weapon inside the process: 0 to 10 the built-in weapons, 11 and up mod weapons.
using WeaponIndex = std::uint16_t;
// Number of a weapon on the wire and towards server mods: 0 none, 1 to 11 the built-in
// weapons, the name hash (256 and up) for the others.
using WeaponWireId = std::uint32_t;

// How the weapon is carried.
enum class WeaponHold : std::uint8_t { Hand = 0, Shotgun = 1, Rifle = 2 };
// How it is held when aimed.
enum class WeaponAim : std::uint8_t { None = 0, OneHand = 1, TwoHand = 2, Long = 3, Twin = 4 };

// Sound cue names (upper case). For a melee weapon `fire` is the sound of a blow.
struct SoundsDef {
  std::string_view fire;
  std::string_view empty;
  std::string_view reload;
  bool operator==(const SoundsDef&) const = default;
};

struct MeleeDef {
  float reach = 0;           // m
  float reach_crouched = 0;  // m
  float arc = 0;             // radians either side
  float interval = 0;        // s between blows
  bool operator==(const MeleeDef&) const = default;
};

struct BlastDef {
  float radius = 0;  // m
  std::uint8_t peak = 0;
  float time = 0;  // s
  bool operator==(const BlastDef&) const = default;
};

// Fire or smoke spreading from a detonation; no time means it lasts for ever.
struct SpreadDef {
  float radius = 0;  // m
  std::optional<float> time;
  bool operator==(const SpreadDef&) const = default;
};

struct DetonateDef {
  std::optional<BlastDef> blast;
  std::optional<SpreadDef> fire;
  std::optional<SpreadDef> smoke;
  std::vector<std::string_view> effects;  // entries of the effect table
  std::optional<std::string_view> sound;  // none: the effect's own
  bool operator==(const DetonateDef&) const = default;
};

// A thrown weapon. Without `detonate` it never goes off: it lies where it lands.
struct ThrowDef {
  float speed = 0;  // m/s
  float lift = 0;   // radians
  std::optional<float> fuse;  // s
  bool impact = false;        // goes off on impact
  float bounce = 0;
  float damage = 0;
  std::uint32_t count = 0;  // how many one pickup gives
  std::uint32_t max = 0;    // most carried
  std::optional<std::string_view> sound;
  std::optional<std::string_view> bounce_sound;
  std::optional<DetonateDef> detonate;
  bool operator==(const ThrowDef&) const = default;
};

struct Burst {
  std::uint8_t fewest = 0;
  std::uint8_t most = 0;
  bool operator==(const Burst&) const = default;
};

struct WeaponDef {
  std::string_view name;         // lower case for the built-ins; key of name look-ups and wire ids
  std::string_view legacy_name;  // upper-case name in the game's own data, empty for melee weapons
  SoundsDef sounds;
  float fire_interval = 0;  // s
  float range = 0;          // m
  std::uint8_t damage = 0;
  std::uint8_t magazine = 0;
  std::uint8_t spare_magazines = 0;
  Burst burst;
  std::uint8_t inaccuracy = 0;  // degrees
  std::uint8_t melee_damage = 0;
  std::uint8_t cone = 0;  // degrees; not 0 for spreading weapons
  float pair_fire_interval = 0;  // s, for the derived pair weapon of a mod weapon
  float pair_reload_time = 0;    // s, likewise
  // The game's model number of the weapon, carried from the base weapon.
  std::uint16_t code = 0;
  // A mod weapon's own model file (an interned path); when set it is the weapon's model in
  // place of `code`.
  std::optional<std::string_view> model_file;
  std::optional<MeleeDef> melee;
  std::optional<WeaponIndex> pairs;   // the pair (two-gun) version of this weapon
  std::optional<WeaponIndex> single;  // for a pair weapon: the weapon it doubles
  float reload_time = 0;  // s
  std::uint32_t max_reserve = 0;
  glm::vec3 muzzle{0.0f};  // m, offset from the hand
  std::uint8_t class_a = 0;
  std::uint8_t class_b = 0;
  WeaponIndex index = 0;
  bool automatic = false;
  bool impact_flag = false;
  bool handgun = false;
  bool two_handed = false;  // held in both hands: true exactly for the Shotgun and Rifle holds
  WeaponHold hold = WeaponHold::Hand;
  WeaponAim aim = WeaponAim::None;
  std::uint8_t rank = 0;
  std::optional<ThrowDef> throw_def;  // present exactly for thrown weapons

  bool thrown() const { return throw_def.has_value(); }
  bool operator==(const WeaponDef&) const = default;
};

}  // namespace brenvik::game
