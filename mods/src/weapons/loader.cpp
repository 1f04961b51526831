/*
 * Loads the weapons that mods define, one folder per weapon under a mod's weapons folder. For each
 * folder load_weapon reads the optional weapon.ron, resolve_base picks the record it builds on,
 * and the file's values are laid over that record, with a second record for the pair where the gun
 * makes one. Mods are taken in the given order and share one growing result, so a weapon can build
 * on an earlier one or replace it. A weapon that fails becomes a problem entry and the rest still
 * load.
 */
#include "brenvik/mods/weapons/loader.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/ranges.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/game/combat/weapon/intern.hpp"
#include "brenvik/game/combat/weapon/names.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/mods/lib/file_limits.hpp"
#include "brenvik/mods/lib/mod_folder.hpp"
#include "brenvik/mods/weapons/overlay.hpp"

namespace brenvik::mods {
namespace {

namespace fs = std::filesystem;
using game::WeaponDef;
using game::WeaponIndex;
namespace weapon = game::weapon;

const core::log::Logger& logger() {
  static const core::log::Logger log("brenvik_mods::weapons");
  return log;
}

// Links in a mod folder are followed only while they stay inside the mod.
bool stays_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

bool is_file_inside(const fs::path& root, const fs::path& path) {
  const auto meta = core::metadata(path);
  return meta && meta->kind == core::FileKind::file && stays_inside(root, path);
}

// Works on plain ASCII, so the locale has no say: ak-47 passes, while AK and -ak do not. The empty
// name is refused as well, which load_mod relies on for folder names that are not UTF-8.
bool valid_weapon_name(std::string_view name) {
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || !lower_or_digit(name[0])) return false;
  for (char c : name.substr(1))
    if (!lower_or_digit(c) && c != '-' && c != '_') return false;
  return true;
}

// Without a weapon file the result is an empty WeaponRon, not an error, so a folder with only a
// model still makes a weapon from its base's values.
core::Result<WeaponRon> read_weapon_file(const fs::path& root, const fs::path& folder) {
  const fs::path path = folder / "weapon.ron";
  // Nothing there, a folder of that name or a link that leaves the mod is no weapon file; anything
  // else is read, and the read refuses what is not a regular file (a pipe, a device) rather than
  // the weapon taking its like's values in silence.
  const auto meta = core::metadata(path);
  if (!meta || meta->kind == core::FileKind::folder || !stays_inside(root, path)) return WeaponRon{};
  auto read = core::read_file(path, kMaxModTextBytes);
  // The system's error alone: the weapon's problem line names the mod and the weapon already.
  if (!read) return core::fail(read.error().root_cause());
  const core::Bytes& bytes = *read;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!core::is_valid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
  auto weapon = read_weapon_ron(text);
  if (!weapon) return std::unexpected(std::move(weapon.error().context("weapon.ron")));
  return weapon;
}

enum class Kind { gun, melee, thrown };

// Has no word for a gun and would call it thrown; the caller asks only after ruling guns out.
std::string_view kind_name(Kind kind) { return kind == Kind::melee ? "melee" : "thrown"; }

// What a weapon file is laid over. replaces follows from the weapon's own name, while record and
// pair may come from another weapon through like, so the two can point to different weapons.
struct Base {
  WeaponDef record;
  std::optional<WeaponDef> pair;  // the inherited pair weapon
  std::optional<WeaponIndex> replaces;  // the built-in weapon that this one replaces
  Kind kind = Kind::gun;
};

std::optional<WeaponDef> builtin_pair_of(const WeaponDef& gun) {
  // Only the built-in records' links name built-in indices.
  if (gun.pairs && *gun.pairs < game::builtin_weapon_count) return game::builtin_weapons()[*gun.pairs];
  return std::nullopt;
}

// loaded holds the weapons accepted so far, including those of the same mod whose folders sort
// earlier: b can be like a, but a cannot be like b unless an earlier mod has a b.
core::Result<Base> resolve_base(std::string_view name, const WeaponRon& file, const std::vector<ModWeapon>& loaded) {
  const auto builtins = game::builtin_weapons();
  Base base;
  for (const WeaponDef& builtin : builtins) {
    if (!core::equals_ignoring_ascii_case(builtin.name, name)) continue;
    // A pair has no file of its own; its record is made along with its gun's in load_weapon.
    if (builtin.single) return core::fail("a pair is made by its gun: replace {} instead", builtins[*builtin.single].name);
    base.replaces = builtin.index;
  }

  if (!file.like) {
    // Without like, a replacement starts from the weapon it replaces, and a new name starts from
    // the pistol.
    base.record = builtins[base.replaces.value_or(weapon::pistol)];
    base.pair = builtin_pair_of(base.record);
  } else {
    const std::string_view like = core::trim(*file.like);
    const ModWeapon* earlier = nullptr;
    // Mod weapons are searched before the built-in ones, so once a mod has replaced a built-in
    // weapon, like with that name takes the replacement's values.
    for (const ModWeapon& w : loaded)
      if (w.name == like) {
        earlier = &w;
        break;
      }
    if (earlier) {
      base.record = earlier->weapon;
      base.pair = earlier->twin;
    } else if (const auto index = game::weapon_by_name(like); index && *index < game::builtin_weapon_count) {
      const WeaponDef& builtin = builtins[*index];
      // A like that names a pair starts from the pair's gun, and the pair record then comes back
      // through that gun's link.
      base.record = builtin.single ? builtins[*builtin.single] : builtin;
      base.pair = builtin_pair_of(base.record);
    } else {
      return core::fail("like {}: no such gun (an original, or one of an earlier mod)", core::quote(*file.like));
    }
  }

  // The file's own keys can change the kind, and thrown wins over melee. A thrown base stays
  // thrown even if the file gives melee, and that key is then refused by keys_for_guns_only.
  const bool thrown = base.record.thrown() || file.throw_def || file.detonate.given();
  const bool melee = !thrown && (base.record.melee || file.melee);
  base.kind = thrown ? Kind::thrown : melee ? Kind::melee : Kind::gun;
  // When the kind changes, the values of the old kind do not fit: a file with throw keys that is
  // like the pistol starts from the thrown template. The pair goes as well, or load_weapon would
  // make one for a weapon that is no gun.
  if (thrown && !base.record.thrown()) {
    base.record = thrown_template();
    base.pair.reset();
  } else if (melee && !base.record.melee) {
    base.record = builtins[weapon::truncheon];
    base.pair.reset();
  }
  return base;
}

// The keys that only a gun may give, as far as the file gives them.
std::vector<std::string_view> keys_for_guns_only(const WeaponRon& f, Kind kind) {
  std::vector<std::string_view> keys;
  const auto add = [&](bool given, std::string_view key) {
    if (given) keys.push_back(key);
  };
  add(f.damage.has_value(), "damage");
  add(f.fire_interval.has_value(), "fire_interval");
  add(f.magazine.has_value(), "magazine");
  add(f.spare_magazines.has_value(), "spare_magazines");
  add(f.max_reserve.has_value(), "max_reserve");
  add(f.reload_time.has_value(), "reload_time");
  add(f.range.has_value(), "range");
  add(f.inaccuracy.has_value(), "inaccuracy");
  add(f.cone.has_value(), "cone");
  add(f.burst.has_value(), "burst");
  add(f.automatic.has_value(), "automatic");
  add(f.hold.has_value(), "hold");
  add(f.aim.has_value(), "aim");
  add(f.handgun.has_value(), "handgun");
  add(f.muzzle.has_value(), "muzzle");
  // Only pairs: true is refused, as pairs: false asks for what these kinds do anyway.
  add(f.pairs == true, "pairs");
  add(f.pair_fire_interval.has_value(), "pair_fire_interval");
  add(f.pair_reload_time.has_value(), "pair_reload_time");
  add(f.sounds && f.sounds->empty, "sounds.empty");
  add(f.sounds && f.sounds->reload, "sounds.reload");
  if (kind == Kind::thrown) {
    add(f.melee.has_value(), "melee");
    add(f.melee_damage.has_value(), "melee_damage");
    add(f.rank.has_value(), "rank");
    add(f.sounds.has_value(), "sounds");
  }
  return keys;
}

std::optional<fs::path> find_model(const fs::path& root, const fs::path& folder) {
  // The binary form comes first, so model.gltf is used only when there is no usable model.glb.
  for (const char* file : {"model.glb", "model.gltf"})
    if (is_file_inside(root, folder / file)) return folder / file;
  return std::nullopt;
}

// An empty optional means that the model was read but has no muzzle node, which differs from an
// error. If several nodes match, the first in the scene's walk order is taken.
core::Result<std::optional<glm::vec3>> muzzle_from_model(const fs::path& model, const ModelTreeReader& read_tree) {
  auto tree = read_tree(model);
  if (!tree) return std::unexpected(std::move(tree.error().context("model")));
  auto points = list_model_points(*tree);
  if (!points) return std::unexpected(std::move(points.error().context("model")));
  for (const ModelPoint& point : *points)
    if (is_muzzle_node_name(point.name)) return point.position;
  return std::nullopt;
}

// A base value that is not above 0 (or not a number) gives the ratio 1.
float pair_ratio(float pair_value, float base_value) {
  return std::isfinite(base_value) && base_value > 0.0f ? pair_value / base_value : 1.0f;
}

core::Result<ModWeapon> load_weapon(const ActiveMod& mod, const fs::path& root, const fs::path& folder,
                                    const std::string& name, const std::vector<ModWeapon>& loaded,
                                    const ModelTreeReader& read_tree) {
  if (!valid_weapon_name(name)) return core::fail("not a valid name (lower-case letters, digits, '-' and '_')");
  const WeaponRon file = BRENVIK_TRY(read_weapon_file(root, folder));
  const Base base = BRENVIK_TRY(resolve_base(name, file, loaded));

  // Checked before anything is built, so that keys with no meaning for this kind are reported
  // together instead of being dropped in silence.
  if (base.kind != Kind::gun) {
    const auto keys = keys_for_guns_only(file, base.kind);
    if (!keys.empty()) return core::fail("a {} weapon has no {}", kind_name(base.kind), fmt::join(keys, ", "));
  }

  WeaponDef built = apply_weapon_file(file, base.record);
  built.name = game::intern_name(name);

  ModWeapon out{mod.id(), name, find_model(root, folder), {}, std::nullopt};
  if (out.model_file) {
    built.model_file = game::intern_name(core::decode_utf8_lossy((mod.folder / "weapons" / name / out.model_file->filename()).string()));
    // A muzzle given in the file spares reading the model. Otherwise a model that cannot be read
    // fails the whole weapon, while one without a muzzle node only leaves the base's muzzle in
    // place.
    if (base.kind == Kind::gun && !file.muzzle) {
      const auto muzzle = BRENVIK_TRY(muzzle_from_model(*out.model_file, read_tree));
      if (muzzle)
        built.muzzle = *muzzle;
      else
        logger().warn("weapon {}: the model has no tag_GUN0; the muzzle stays {}'s", name, base.record.name);
    }
  }

  // The file's own word decides, and only without it is the base's pair inherited.
  const bool makes_pair = file.pairs ? *file.pairs : base.pair.has_value();
  if (makes_pair) {
    // This holds for an inherited pair too, so a file that changes such a gun to a two-handed hold
    // must also say pairs: false.
    if (built.hold != game::WeaponHold::Hand) return core::fail("a gun held in both hands cannot make a pair");
    // A gun whose base has no pair borrows the built-in pair of its class for the values that the
    // file does not give.
    const WeaponDef pair_base =
        base.pair ? *base.pair : game::builtin_weapons()[built.handgun ? weapon::twin_pistols : weapon::twin_smg];
    // Without its own key the pair keeps the base's proportion: if the base fires every 0.4 and
    // its pair every 0.2, a gun set to 0.6 gives a pair at 0.3.
    const float fire_interval = file.pair_fire_interval.value_or(
        built.fire_interval * pair_ratio(pair_base.fire_interval, base.record.fire_interval));
    const float reload_time = file.pair_reload_time.value_or(
        built.reload_time * pair_ratio(pair_base.reload_time, base.record.reload_time));

    // The same file is laid over the pair's base, so damage or magazine changes reach both
    // records. The spare magazine count is left to the pair's base, and hold and aim are fixed
    // below.
    WeaponRon twin_file = file;
    twin_file.spare_magazines.reset();
    twin_file.hold.reset();
    twin_file.aim.reset();
    WeaponDef twin = apply_weapon_file(twin_file, pair_base);
    twin.fire_interval = fire_interval;
    twin.reload_time = reload_time;
    // These come from the finished gun because the pair's base may belong to a different weapon,
    // whose values would show wherever the file is silent.
    twin.code = built.code;
    twin.model_file = built.model_file;
    twin.muzzle = built.muzzle;
    twin.handgun = built.handgun;
    twin.two_handed = false;
    twin.hold = game::WeaponHold::Hand;
    twin.aim = game::WeaponAim::Twin;
    twin.name = game::intern_name(fmt::format("twin_{}", name));
    // The gun's record carries the timings it gives its pair weapon.
    built.pair_fire_interval = fire_interval;
    built.pair_reload_time = reload_time;
    out.twin = std::move(twin);
  }
  out.weapon = std::move(built);

  if (base.replaces)
    logger().info("weapon {} replaces the original {}", name, game::builtin_weapons()[*base.replaces].name);
  return out;
}

void load_mod(const ActiveMod& mod, const ModelTreeReader& read_tree, LoadedWeapons& result) {
  const auto weapons = mod_path_exists(mod.folder, "weapons");
  if (!weapons) return;
  std::error_code ec;
  // Resolved once here, since the checks on links compare resolved paths and a mod folder may
  // itself be reached through a link.
  const fs::path root = fs::weakly_canonical(mod.folder, ec);
  if (ec) return;
  auto entries = core::list_dir(*weapons);
  if (!entries) return;  // a folder that cannot be listed counts as empty
  // Listed in ascending byte order of the names.
  for (const core::DirEntry& entry : *entries) {
    const auto meta = core::metadata(entry.path);
    if (!meta || meta->kind != core::FileKind::folder || !stays_inside(root, entry.path)) continue;
    // A name that is not UTF-8 becomes empty, which load_weapon refuses, so the folder is listed
    // as a problem and not passed over.
    const std::string name = core::is_valid_utf8(entry.name) ? entry.name : std::string();
    // An exception becomes an error like the others, so one bad weapon does not stop the rest of
    // the mod.
    auto loaded = core::without_exceptions([&] { return load_weapon(mod, root, entry.path, name, result.weapons, read_tree); });
    if (!loaded) {
      result.problems.push_back({mod.id(), name, loaded.error().full()});
      continue;
    }
    // A later weapon of the same name takes the earlier one's position in the list. Weapons that
    // were already like the earlier one keep the values copied from it.
    auto same = std::find_if(result.weapons.begin(), result.weapons.end(),
                             [&](const ModWeapon& w) { return w.name == loaded->name; });
    if (same == result.weapons.end()) {
      result.weapons.push_back(std::move(*loaded));
    } else {
      // Logged before the assignment, which overwrites the mod_id of the replaced weapon.
      logger().info("weapon {} of mod {} replaces mod {}'s", name, mod.id(), same->mod_id);
      *same = std::move(*loaded);
    }
  }
}

}  // namespace

// The order of mods matters twice: later ones win a shared name, and like reaches only what is
// already loaded.
LoadedWeapons load_weapon_mods(std::span<const ActiveMod> mods, const ModelTreeReader& read_tree) {
  LoadedWeapons result;
  for (const ActiveMod& mod : mods) load_mod(mod, read_tree, result);
  return result;
}

// For callers that want the weapons alone: the problems are written to the log and then dropped.
std::vector<ModWeapon> collect_mod_weapons(std::span<const ActiveMod> mods, const ModelTreeReader& read_tree) {
  LoadedWeapons loaded = load_weapon_mods(mods, read_tree);
  for (const WeaponProblem& problem : loaded.problems)
    logger().warn("mod {}: weapon {}: {}", core::quote(problem.mod_id), core::quote(problem.name), problem.message);
  return std::move(loaded.weapons);
}

}  // namespace brenvik::mods
