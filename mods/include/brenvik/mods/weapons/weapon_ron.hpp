#pragma once
// A mod weapon's file `weapon.ron`: the record as written (every key optional, nothing filled
// in), its nested records, and the reader that checks the values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/ron/read.hpp"

namespace brenvik::mods {

namespace ron = core::ron;

enum class HoldDef : std::uint8_t { Hand, Shotgun, Rifle };
enum class AimDef : std::uint8_t { Handgun, Long };

struct SoundsDef {
  std::optional<std::string> fire;
  std::optional<std::string> empty;
  std::optional<std::string> reload;
  bool operator==(const SoundsDef&) const = default;
};

struct MeleeDef {
  std::optional<float> reach;           // m
  std::optional<float> reach_crouched;  // m
  std::optional<float> arc;             // degrees to either side
  std::optional<float> interval;        // s
  bool operator==(const MeleeDef&) const = default;
};

struct ThrowDef {
  std::optional<float> speed;  // m/s
  std::optional<float> lift;   // degrees
  ron::ThreeState<float> fuse;
  std::optional<bool> impact;
  std::optional<float> bounce;
  std::optional<float> damage;
  std::optional<std::uint32_t> count;
  std::optional<std::uint32_t> max;
  std::optional<std::string> sound;
  std::optional<std::string> bounce_sound;
  bool operator==(const ThrowDef&) const = default;
};

struct BlastDef {
  float radius = 0;  // m
  std::uint8_t peak = 0;
  float time = 0;
  bool operator==(const BlastDef&) const = default;
};

struct SpreadDef {
  float radius = 0;  // m
  float time = 0;
  bool operator==(const SpreadDef&) const = default;
};

struct DetonateDef {
  ron::ThreeState<BlastDef> blast;
  ron::ThreeState<SpreadDef> fire;
  ron::ThreeState<SpreadDef> smoke;
  std::optional<std::vector<std::string>> effects;  // an empty list is a value
  std::optional<std::string> sound;
  bool operator==(const DetonateDef&) const = default;
};

struct WeaponRon {
  std::optional<std::string> like;
  std::optional<std::uint8_t> damage;
  std::optional<float> fire_interval;  // s
  std::optional<std::uint8_t> magazine;
  std::optional<std::uint8_t> spare_magazines;
  std::optional<std::uint32_t> max_reserve;
  std::optional<float> reload_time;  // s
  std::optional<float> range;        // m
  std::optional<std::uint8_t> inaccuracy;  // degrees
  std::optional<std::uint8_t> cone;        // degrees
  std::optional<std::uint8_t> melee_damage;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> burst;  // fewest, most
  std::optional<bool> automatic;
  std::optional<HoldDef> hold;
  std::optional<AimDef> aim;
  std::optional<bool> handgun;
  std::optional<std::uint8_t> rank;
  std::optional<std::array<float, 3>> muzzle;
  std::optional<SoundsDef> sounds;
  std::optional<bool> pairs;
  std::optional<float> pair_fire_interval;  // s
  std::optional<float> pair_reload_time;    // s
  std::optional<MeleeDef> melee;
  std::optional<ThrowDef> throw_def;  // the key `throw`
  ron::ThreeState<DetonateDef> detonate;
  bool operator==(const WeaponRon&) const = default;
};

// Readers of the records in the struct notation (optional values may stand bare).
core::Result<void> read(ron::Parser& p, HoldDef& out);
core::Result<void> read(ron::Parser& p, AimDef& out);
core::Result<void> read(ron::Parser& p, SoundsDef& out);
core::Result<void> read(ron::Parser& p, MeleeDef& out);
core::Result<void> read(ron::Parser& p, ThrowDef& out);
core::Result<void> read(ron::Parser& p, BlastDef& out);
core::Result<void> read(ron::Parser& p, SpreadDef& out);
core::Result<void> read(ron::Parser& p, DetonateDef& out);
core::Result<void> read(ron::Parser& p, WeaponRon& out);

// Reads the whole text of one weapon file and checks its values in a fixed order; the first
// failed check is the error. Reader errors carry the line and column; check failures do not.
core::Result<WeaponRon> read_weapon_ron(std::string_view text);

// The value checks alone, on a record already read.
core::Result<void> check_weapon_ron(const WeaponRon& weapon);

}  // namespace brenvik::mods
