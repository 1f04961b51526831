/*
 * Drives the weapon loader over real folders in a temporary directory. Each test fills mod folders
 * through the fixture, hands the mods over in order, and then looks at the weapons built, the
 * problems reported or the captured log. A weapon starts as a copy of a base, takes the fields of
 * its weapon.ron, may take its muzzle from a model node, and may get a derived pair weapon, its
 * twin. A folder that is refused yields a problem while the others still load.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "brenvik/core/log.hpp"
#include "brenvik/game/combat/weapon/builtin.hpp"
#include "brenvik/mods/weapons/loader.hpp"
#include "brenvik/mods/weapons/overlay.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/models/gltf_writer.hpp"

namespace brenvik::mods {
namespace {

namespace fs = std::filesystem;
using game::builtin_weapons;
using game::WeaponAim;
using game::WeaponDef;
using game::WeaponHold;
namespace weapon = game::weapon;
using ::testing::HasSubstr;

// Folders and files must be written before load(), which reads the disk as it stands. mods_ keeps
// the order of the add_mod calls, and a later mod wins over an earlier one with the same weapon
// name.
class WeaponLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { core::log::set_filter(core::log::parse_filter("info", core::log::Level::info)); }

  // The reference points into mods_ and can dangle once a further add_mod makes the vector grow,
  // so a caller with several mods finishes with one before adding the next.
  ActiveMod& add_mod(std::string id) {
    ActiveMod mod;
    mod.manifest.id = id;
    mod.folder = dir_ / id;
    fs::create_directories(mod.folder);
    mods_.push_back(std::move(mod));
    return mods_.back();
  }
  // Writes a weapon folder with an optional weapon.ron.
  fs::path add_weapon(const ActiveMod& mod, std::string_view name, std::optional<std::string_view> ron = {}) {
    const fs::path folder = mod.folder / "weapons" / name;
    fs::create_directories(folder);
    // TempDir::write takes a path relative to its root, so the full folder path is turned back.
    // With no ron the folder stays empty, which still makes a weapon.
    if (ron) dir_.write((folder / "weapon.ron").lexically_relative(dir_.path()).string(), *ron);
    return folder;
  }
  void add_file(const fs::path& path, std::string_view contents) {
    dir_.write(path.lexically_relative(dir_.path()).string(), contents);
  }
  void add_file(const fs::path& path, std::span<const std::uint8_t> contents) {
    dir_.write(path.lexically_relative(dir_.path()).string(), contents);
  }
  LoadedWeapons load() { return load_weapon_mods(mods_); }

  static const ModWeapon* find(const LoadedWeapons& loaded, std::string_view name) {
    for (const ModWeapon& w : loaded.weapons)
      if (w.name == name) return &w;
    return nullptr;
  }
  static std::string problems_text(const LoadedWeapons& loaded) {
    std::string out;
    for (const auto& p : loaded.problems) out += p.mod_id + "/" + p.name + ": " + p.message + "\n";
    return out;
  }

  testkit::TempDir dir_;
  std::vector<ActiveMod> mods_;
  core::log::CaptureSink log_;
};

// A model whose muzzle node sits under a moved parent.
testkit::GltfWriter model_with_node(std::string_view node_name) {
  // The parent's (1, 0, 0) plus the child's (0, 0.05, 0.5) puts the named node at (1, 0.05, 0.5).
  // A reader that skipped the parent would give x = 0, which the muzzle tests would catch.
  testkit::GltfWriter w;
  w.node({{"name", "root"}, {"translation", {1, 0, 0}}, {"children", {1}}});
  w.node({{"name", std::string(node_name)}, {"translation", {0.0f, 0.05f, 0.5f}}});
  w.scene({0});
  return w;
}

TEST_F(WeaponLoaderTest, AFolderWithoutFilesCopiesThePistolWithATwin) {
  add_weapon(add_mod("guns"), "rail");
  const LoadedWeapons loaded = load();
  ASSERT_EQ(loaded.weapons.size(), 1u) << problems_text(loaded);
  const ModWeapon& w = loaded.weapons[0];
  EXPECT_EQ(w.mod_id, "guns");
  EXPECT_EQ(w.name, "rail");
  EXPECT_FALSE(w.model_file);
  // A folder name that matches no gun falls back to the pistol, so the expectation starts there
  // and changes just the name and the two pair times the loader fills in.
  WeaponDef expected = builtin_weapons()[weapon::pistol];
  expected.name = "rail";
  expected.pair_fire_interval = 0.175f;  // the pistol's own interval times 0.175 / 0.25
  expected.pair_reload_time = w.weapon.reload_time * (1.8f / 1.3f);
  EXPECT_EQ(w.weapon, expected);
  ASSERT_TRUE(w.twin);
  EXPECT_EQ(w.twin->name, "twin_rail");
  EXPECT_EQ(w.twin->aim, WeaponAim::Twin);
  EXPECT_EQ(w.twin->hold, WeaponHold::Hand);
  // The product is spelled out because EXPECT_EQ compares floats exactly, and a rounded product
  // need not equal the plain literal.
  EXPECT_EQ(w.twin->fire_interval, 0.25f * (0.175f / 0.25f));
  EXPECT_EQ(w.twin->magazine, 19);
  EXPECT_EQ(w.twin->spare_magazines, 0);  // the twin_pistols' own
  EXPECT_TRUE(loaded.problems.empty());
}

TEST_F(WeaponLoaderTest, AFolderNamedAfterAGunWithoutAPairCopiesItWithoutTwin) {
  add_weapon(add_mod("guns"), "shotgun");
  const LoadedWeapons loaded = load();
  ASSERT_EQ(loaded.weapons.size(), 1u);
  // Even without a weapon.ron the folder's name picks the base: this one copies the built-in
  // shotgun, not the pistol.
  EXPECT_EQ(loaded.weapons[0].weapon, builtin_weapons()[weapon::shotgun]);
  EXPECT_FALSE(loaded.weapons[0].twin);
  EXPECT_TRUE(log_.contains("weapon shotgun replaces the original shotgun"));
}

TEST_F(WeaponLoaderTest, TwoModsReplaceThePistolInPlace) {
  add_weapon(add_mod("first"), "pistol", "(damage: 5)");
  // mods_.back() is still the mod "first" here, since "second" is added on the next line.
  add_weapon(mods_.back(), "zzz");
  add_weapon(add_mod("second"), "pistol", "(magazine: 40)");
  const LoadedWeapons loaded = load();
  ASSERT_EQ(loaded.weapons.size(), 2u) << problems_text(loaded);
  // The pistol keeps slot 0, where the first mod put it, although its content now comes from the
  // second; zzz stays behind it.
  EXPECT_EQ(loaded.weapons[0].name, "pistol");
  EXPECT_EQ(loaded.weapons[0].mod_id, "second");
  EXPECT_EQ(loaded.weapons[1].name, "zzz");
  // Both built on the built-in pistol: the second does not have the first's damage.
  EXPECT_EQ(loaded.weapons[0].weapon.damage, 1);
  EXPECT_EQ(loaded.weapons[0].weapon.magazine, 40);
  EXPECT_EQ(loaded.weapons[0].twin->name, "twin_pistol");
  const auto texts = log_.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "weapon pistol replaces the original pistol"), 2);
  EXPECT_TRUE(log_.contains("weapon pistol of mod second replaces mod first's"));
}

TEST_F(WeaponLoaderTest, LikeLooksAtEarlierModWeaponsFirst) {
  add_weapon(add_mod("first"), "pistol", "(damage: 5)");
  // The explicit like makes the difference from a plain pistol folder: it finds the first mod's
  // pistol before the built-in one, so damage 5 carries over while the magazine becomes 40.
  add_weapon(add_mod("second"), "pistol", "(like: \"pistol\", magazine: 40)");
  const LoadedWeapons loaded = load();
  ASSERT_EQ(loaded.weapons.size(), 1u) << problems_text(loaded);
  EXPECT_EQ(loaded.weapons[0].weapon.damage, 5);
  EXPECT_EQ(loaded.weapons[0].weapon.magazine, 40);
}

TEST_F(WeaponLoaderTest, LikeCases) {
  // The letter prefixes fix the load order, since folders load in byte order and like sees just
  // the weapons already loaded. That is why g-later, which names z-later, fails although z-later
  // itself loads.
  ActiveMod& mod = add_mod("guns");
  add_weapon(mod, "a-base", "(damage: 7)");
  add_weapon(mod, "b-caps", "(like: \" PISTOL \")");
  add_weapon(mod, "c-exact", "(like: \"a-base\")");
  add_weapon(mod, "d-wrong-case", "(like: \"A-base\")");
  add_weapon(mod, "e-alias", "(like: \"mp5\")");
  add_weapon(mod, "f-twin", "(like: \"twin_smg\")");
  add_weapon(mod, "g-later", "(like: \"z-later\")");
  add_weapon(mod, "h-mod-pair", "(like: \"c-exact\", magazine: 3)");
  add_weapon(mod, "z-later");
  const LoadedWeapons loaded = load();
  // Names of original guns are trimmed and matched without regard to case, so " PISTOL " is found;
  // names of mod weapons must match in case, as d-wrong-case shows.
  EXPECT_EQ(find(loaded, "b-caps")->weapon.damage, 1);
  EXPECT_EQ(find(loaded, "c-exact")->weapon.damage, 7);
  EXPECT_EQ(find(loaded, "e-alias")->weapon.magazine, 31);
  // Naming a pair weapon selects two bases: the single gun behind it for the weapon, and the pair
  // itself for the twin.
  const ModWeapon* twin = find(loaded, "f-twin");
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->weapon.aim, WeaponAim::TwoHand);  // built on smg
  EXPECT_EQ(twin->weapon.reload_time, 1.9f);
  ASSERT_TRUE(twin->twin);
  EXPECT_EQ(twin->twin->reload_time, 1.9f * (2.4f / 1.9f));  // twin_smg inherited as the pair base
  EXPECT_EQ(twin->twin->class_a, 1);
  // An earlier mod weapon's twin is the inherited pair weapon.
  const ModWeapon* pair = find(loaded, "h-mod-pair");
  ASSERT_TRUE(pair && pair->twin);
  // Damage 7 has come down from a-base through c-exact, and the gun's own magazine of 3 passes on
  // to the twin.
  EXPECT_EQ(pair->twin->damage, 7);
  EXPECT_EQ(pair->twin->magazine, 3);
  ASSERT_EQ(loaded.problems.size(), 2u);
  EXPECT_EQ(loaded.problems[0].name, "d-wrong-case");
  EXPECT_EQ(loaded.problems[0].message,
            "like \"A-base\": no such gun (an original, or one of an earlier mod)");
  EXPECT_EQ(loaded.problems[1].name, "g-later");
}

TEST_F(WeaponLoaderTest, NameChecks) {
  ActiveMod& mod = add_mod("guns");
  // The first character must be a lower-case letter or a digit, so -dash and _under fail although
  // both signs are allowed further on, as in ok-name_1.
  for (std::string_view name : {"Caps", "-dash", "_under", "has space", "dot.name", "twin_pistols", "twin_smg",
                                "ok-name_1", "9mm"})
    add_weapon(mod, name);
  const LoadedWeapons loaded = load();
  std::vector<std::string> names;
  for (const auto& w : loaded.weapons) names.push_back(w.name);
  EXPECT_EQ(names, (std::vector<std::string>{"9mm", "ok-name_1"}));
  std::map<std::string, std::string> messages;
  for (const auto& p : loaded.problems) messages[p.name] = p.message;
  const std::string bad_name = "not a valid name (lower-case letters, digits, '-' and '_')";
  for (std::string_view name : {"Caps", "-dash", "_under", "has space", "dot.name"}) EXPECT_EQ(messages[std::string(name)], bad_name);
  // The names of original pairs consist of allowed characters but are refused all the same,
  // because a twin is derived from its gun; the message names the gun to replace.
  EXPECT_EQ(messages["twin_pistols"], "a pair is made by its gun: replace pistol instead");
  EXPECT_EQ(messages["twin_smg"], "a pair is made by its gun: replace smg instead");
  // Problems come in the order met: the folders in byte order of their names.
  std::vector<std::string> order;
  for (const auto& p : loaded.problems) order.push_back(p.name);
  // Byte order puts '-' (45) before 'C' (67), '_' (95) and the lower-case letters, which begin at
  // 97.
  EXPECT_EQ(order, (std::vector<std::string>{"-dash", "Caps", "_under", "dot.name", "has space", "twin_pistols", "twin_smg"}));
}

TEST_F(WeaponLoaderTest, ANameThatIsNotUtf8IsEmpty) {
  add_weapon(add_mod("guns"), "bad\xFFname");
  const LoadedWeapons loaded = load();
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_EQ(loaded.problems[0].name, "");
  EXPECT_THAT(loaded.problems[0].message, HasSubstr("not a valid name"));
}

TEST_F(WeaponLoaderTest, WeaponFileErrors) {
  ActiveMod& mod = add_mod("guns");
  add_weapon(mod, "a", "(range: 0)");
  add_weapon(mod, "b", "(rnage: 3)");
  const fs::path c = add_weapon(mod, "c");
  add_file(c / "weapon.ron", std::string_view("(like: \"\xFF\")"));
  const fs::path d = add_weapon(mod, "d");
  fs::create_directories(d / "weapon.ron");  // a folder of that name counts as no file
  const LoadedWeapons loaded = load();
  ASSERT_EQ(loaded.problems.size(), 3u) << problems_text(loaded);
  // Value and field errors are prefixed with weapon.ron, and the unknown field also gets its line
  // and column: 1:2 is the character after the opening bracket. The UTF-8 failure comes without
  // the prefix.
  EXPECT_EQ(loaded.problems[0].message, "weapon.ron: range must be above 0");
  EXPECT_THAT(loaded.problems[1].message, HasSubstr("weapon.ron: 1:2: unknown field `rnage`"));
  EXPECT_EQ(loaded.problems[2].message, "stream did not contain valid UTF-8");
  ASSERT_EQ(loaded.weapons.size(), 1u);
  EXPECT_EQ(loaded.weapons[0].name, "d");
}

TEST_F(WeaponLoaderTest, AWeaponFileThatCannotBeReadGivesTheSystemsErrorAlone) {
  const fs::path folder = add_weapon(add_mod("guns"), "locked", "(damage: 3)");
  fs::permissions(folder / "weapon.ron", fs::perms::none);
  using enum fs::perms;
  // Others must be able to enter the temporary directory; otherwise the child, running as another
  // user, could be stopped at the folder and not at the file.
  fs::permissions(dir_.path(), owner_all | group_read | group_exec | others_read | others_exec);
  // The loading runs in a child process, so giving up root there leaves the process of the other
  // tests as it was. Exit code 2 means the user could not be changed, 1 that the load did not end
  // with exactly one problem and no weapon. The brackets and the anchored pattern show that
  // nothing stands before or after the system's message.
  EXPECT_EXIT(
      {
        // Root reads any file: the loading runs as an ordinary user.
        if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);
        const LoadedWeapons loaded = load();
        std::fprintf(stderr, "[%s]", loaded.problems.empty() ? "no problem" : loaded.problems[0].message.c_str());
        std::_Exit(loaded.weapons.empty() && loaded.problems.size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^\\[Permission denied \\(os error 13\\)\\]$");
}

TEST_F(WeaponLoaderTest, KindChecks) {
  ActiveMod& mod = add_mod("guns");
  add_weapon(mod, "axe", "(melee: (reach: 1.5), damage: 3, sounds: (fire: \"chop\"), rank: 2)");
  add_weapon(mod, "knife", "(melee: (reach: 1.5), sounds: (fire: \"stab\"), rank: 2, melee_damage: 5)");
  add_weapon(mod, "brick", "(throw: (), like: \"ak47\", magazine: 3)");
  // pairs: false is accepted on a thrown weapon, since it asks for nothing; stone's pairs: true is
  // not. Empty groups such as sounds: () and melee: () still count as written.
  add_weapon(mod, "rock", "(throw: (), automatic: false, pairs: false, sounds: (), rank: 1, melee: (), burst: (1, 1))");
  add_weapon(mod, "stone", "(throw: (), pairs: true, sounds: (empty: \"x\", reload: \"y\"))");
  add_weapon(mod, "club", "(like: \"bat\", hold: Hand, muzzle: (0, 0, 0))");
  const LoadedWeapons loaded = load();
  std::map<std::string, std::string> messages;
  for (const auto& p : loaded.problems) messages[p.name] = p.message;
  EXPECT_EQ(messages["axe"], "a melee weapon has no damage");
  EXPECT_EQ(messages["brick"], "a thrown weapon has no magazine");
  // Refused fields are listed together in an order that is not the weapon file's, where automatic
  // comes first and burst last.
  EXPECT_EQ(messages["rock"], "a thrown weapon has no burst, automatic, melee, rank, sounds");
  EXPECT_EQ(messages["stone"], "a thrown weapon has no pairs, sounds.empty, sounds.reload, sounds");
  // The like to bat is enough to make club a melee weapon, so the checks follow the base when the
  // file names no kind.
  EXPECT_EQ(messages["club"], "a melee weapon has no hold, muzzle");
  const ModWeapon* knife = find(loaded, "knife");
  ASSERT_TRUE(knife) << problems_text(loaded);
  // A melee weapon on a gun base starts from the truncheon.
  EXPECT_EQ(knife->weapon.melee->reach, 1.5f);
  EXPECT_EQ(knife->weapon.melee->interval, 0.4f);
  EXPECT_EQ(knife->weapon.melee_damage, 5);
  EXPECT_EQ(knife->weapon.code, 445);
  EXPECT_EQ(knife->weapon.sounds.fire, "STAB");
  EXPECT_FALSE(knife->twin);
}

TEST_F(WeaponLoaderTest, TheThrownTemplate) {
  ActiveMod& mod = add_mod("guns");
  // Either field makes a weapon thrown: an empty throw takes the template as it is, and a detonate
  // without any throw is enough for dud.
  add_weapon(mod, "grenade", "(throw: ())");
  add_weapon(mod, "dud", "(detonate: None)");
  add_weapon(mod, "molotov", "(like: \"ak47\", throw: (count: 2), detonate: (blast: None, fire: (radius: 4, time: 6)))");
  const LoadedWeapons loaded = load();
  ASSERT_TRUE(loaded.problems.empty()) << problems_text(loaded);
  const ModWeapon* grenade = find(loaded, "grenade");
  ASSERT_TRUE(grenade);
  WeaponDef expected = thrown_template();
  expected.name = "grenade";
  EXPECT_EQ(grenade->weapon, expected);
  EXPECT_FALSE(grenade->twin);
  const game::ThrowDef& t = *grenade->weapon.throw_def;
  EXPECT_EQ(t.fuse, 3.0f);
  EXPECT_EQ(t.speed, 14.0f);
  // The lift is held in radians: 15 degrees times 0.017453292 is about 0.2618.
  EXPECT_EQ(t.lift, 15.0f * 0.017453292f);
  EXPECT_EQ(t.bounce, 0.35f);
  EXPECT_EQ(t.count, 1u);
  EXPECT_EQ(t.max, 5u);
  EXPECT_FALSE(t.impact);
  EXPECT_EQ(t.detonate->blast, (game::BlastDef{3.0f, 10, 1.0f}));
  EXPECT_EQ(grenade->weapon.code, 608);
  EXPECT_EQ(grenade->weapon.legacy_name, "");
  EXPECT_EQ(grenade->weapon.rank, 0);
  // `detonate` written as none makes a thrown weapon that never goes off.
  const ModWeapon* dud = find(loaded, "dud");
  ASSERT_TRUE(dud && dud->weapon.thrown());
  EXPECT_FALSE(dud->weapon.throw_def->detonate);
  // The ak47 is put aside for the template.
  const ModWeapon* molotov = find(loaded, "molotov");
  ASSERT_TRUE(molotov);
  EXPECT_EQ(molotov->weapon.magazine, 0);
  EXPECT_EQ(molotov->weapon.throw_def->count, 2u);
  // blast: None takes the template's blast away and fire is set beside it, so the molotov burns
  // without exploding.
  EXPECT_FALSE(molotov->weapon.throw_def->detonate->blast);
  EXPECT_EQ(molotov->weapon.throw_def->detonate->fire, (game::SpreadDef{4.0f, 6.0f}));
  EXPECT_FALSE(molotov->twin);
}

TEST_F(WeaponLoaderTest, PairRules) {
  ActiveMod& mod = add_mod("guns");
  // Built on the pistol, which makes a pair unless told otherwise. The Rifle hold conflicts with
  // that pair and the weapon is refused; carbine2 avoids this with pairs: false.
  add_weapon(mod, "carbine", "(hold: Rifle)");
  add_weapon(mod, "carbine2", "(hold: Rifle, pairs: false)");
  add_weapon(mod, "sniper", "(like: \"ak47\")");
  add_weapon(mod, "uzi", "(like: \"ak47\", hold: Hand, pairs: true, handgun: false)");
  add_weapon(mod, "derringer", "(like: \"shotgun\", hold: Hand, handgun: true, pairs: true)");
  add_weapon(mod, "slow", "(fire_interval: 0.5)");
  add_weapon(mod, "timed", "(pair_fire_interval: 0.2, pair_reload_time: 3, spare_magazines: 9, aim: Long)");
  const LoadedWeapons loaded = load();
  ASSERT_EQ(loaded.problems.size(), 1u) << problems_text(loaded);
  EXPECT_EQ(loaded.problems[0].name, "carbine");
  EXPECT_EQ(loaded.problems[0].message, "a gun held in both hands cannot make a pair");
  EXPECT_FALSE(find(loaded, "carbine2")->twin);
  EXPECT_FALSE(find(loaded, "sniper")->twin);
  // Without an inherited pair weapon: a copy of twin_smg, or of twin_pistols for a handgun.
  const ModWeapon* uzi = find(loaded, "uzi");
  ASSERT_TRUE(uzi->twin);
  EXPECT_EQ(uzi->twin->fire_interval, 0.1f * (0.1f / 0.1f));
  EXPECT_EQ(uzi->twin->reload_time, 2.2f * (2.4f / 2.2f));
  EXPECT_EQ(uzi->twin->class_a, 1);  // twin_smg's
  EXPECT_FALSE(uzi->twin->handgun);
  const ModWeapon* derringer = find(loaded, "derringer");
  ASSERT_TRUE(derringer->twin);
  EXPECT_EQ(derringer->twin->legacy_name, "TWIN_PISTOLS");
  // The shotgun's interval is 1.0 and the original pair of pistols has 0.175, so the ratio brings
  // the twin to 0.175.
  EXPECT_EQ(derringer->twin->fire_interval, 1.0f * (0.175f / 1.0f));
  EXPECT_TRUE(derringer->twin->handgun);
  EXPECT_EQ(derringer->twin->muzzle, derringer->weapon.muzzle);
  // The twin's interval follows the gun's: 0.5 × 0.175 ÷ 0.25.
  const ModWeapon* slow = find(loaded, "slow");
  EXPECT_EQ(slow->twin->fire_interval, 0.5f * (0.175f / 0.25f));
  EXPECT_FLOAT_EQ(slow->twin->fire_interval, 0.35f);
  // The interval derived for the twin also stands in the gun's own field, so the two agree.
  EXPECT_EQ(slow->weapon.pair_fire_interval, slow->twin->fire_interval);
  const ModWeapon* timed = find(loaded, "timed");
  EXPECT_EQ(timed->twin->fire_interval, 0.2f);
  EXPECT_EQ(timed->twin->reload_time, 3.0f);
  EXPECT_EQ(timed->weapon.spare_magazines, 9);
  EXPECT_EQ(timed->twin->spare_magazines, 0);  // left out of the twin's file
  EXPECT_EQ(timed->weapon.aim, WeaponAim::Long);
  EXPECT_EQ(timed->twin->aim, WeaponAim::Twin);
}

TEST_F(WeaponLoaderTest, MuzzleFromTheModelNodes) {
  ActiveMod& mod = add_mod("guns");
  struct Case {
    std::string_view weapon, node;
    bool found;
  };
  const Case cases[] = {
      {"a", "tag_GUN0", true},      {"b", "tag_GUN0.001", true}, {"c", "GUN0.7", true},
      {"d", "tag_GUN0.a", false},   {"e", "tag_gun0", false},    {"f", "tag_GUN0.", false},
      {"g", "xtag_GUN0", false},    {"h", "GUN0.1.2", false},
  };
  for (const Case& c : cases) add_file(add_weapon(mod, c.weapon) / "model.gltf", model_with_node(c.node).gltf_embedded());
  const LoadedWeapons loaded = load();
  ASSERT_TRUE(loaded.problems.empty()) << problems_text(loaded);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const ModWeapon* w = find(loaded, c.weapon);
    ASSERT_TRUE(w);
    if (c.found)
      EXPECT_EQ(w->weapon.muzzle, glm::vec3(1.0f, 0.05f, 0.5f));
    else
      EXPECT_EQ(w->weapon.muzzle, builtin_weapons()[weapon::pistol].muzzle);
    EXPECT_EQ(w->twin->muzzle, w->weapon.muzzle);
  }
  // A missing node is logged, not reported as a problem; the text names the base gun whose muzzle
  // stays.
  EXPECT_TRUE(log_.contains("weapon d: the model has no tag_GUN0; the muzzle stays pistol's"));
  EXPECT_FALSE(log_.contains("weapon a: the model has no tag_GUN0; the muzzle stays pistol's"));
}

TEST_F(WeaponLoaderTest, ModelFileAndItsPath) {
  ActiveMod& mod = add_mod("guns");
  const fs::path both = add_weapon(mod, "both");
  add_file(both / "model.glb", model_with_node("tag_GUN0").glb());
  // Unreadable on purpose: the load stays free of problems only if model.glb is preferred and this
  // one is left alone.
  add_file(both / "model.gltf", std::string_view("not json"));
  const fs::path gltf = add_weapon(mod, "gltf");
  add_file(gltf / "model.gltf", model_with_node("GUN0").gltf_embedded());
  add_weapon(mod, "none");
  const LoadedWeapons loaded = load();
  ASSERT_TRUE(loaded.problems.empty()) << problems_text(loaded);
  const ModWeapon* b = find(loaded, "both");
  EXPECT_EQ(b->model_file, both / "model.glb");
  EXPECT_EQ(b->weapon.model_file, (mod.folder / "weapons" / "both" / "model.glb").string());
  EXPECT_EQ(b->twin->model_file, b->weapon.model_file);
  EXPECT_EQ(b->weapon.muzzle, glm::vec3(1.0f, 0.05f, 0.5f));
  EXPECT_EQ(find(loaded, "gltf")->model_file, gltf / "model.gltf");
  EXPECT_FALSE(find(loaded, "none")->weapon.model_file);
}

TEST_F(WeaponLoaderTest, ABrokenModelIsRefusedOnlyWithoutMuzzle) {
  ActiveMod& mod = add_mod("guns");
  // The length of 15 is given because the text holds zero bytes: 4 for glTF, 4 for the version
  // field and 7 for garbage. Without it the view would end at the first zero.
  add_file(add_weapon(mod, "broken") / "model.glb", std::string_view("glTF\x02\0\0\0garbage", 15));
  // A muzzle in weapon.ron, or a melee base as for club below, means the loader needs no node from
  // the model, so broken bytes cause no problem.
  add_file(add_weapon(mod, "given", "(muzzle: (0, 0.1, 0.2))") / "model.glb", std::string_view("glTF broken"));
  add_file(add_weapon(mod, "club", "(like: \"bat\")") / "model.glb", std::string_view("glTF broken"));
  // Well-formed JSON, but without a scene there is no node to place, so it is refused too.
  add_file(add_weapon(mod, "noscene") / "model.gltf", std::string_view(R"({"asset":{"version":"2.0"},"nodes":[{}]})"));
  const LoadedWeapons loaded = load();
  ASSERT_EQ(loaded.problems.size(), 2u) << problems_text(loaded);
  EXPECT_EQ(loaded.problems[0].name, "broken");
  EXPECT_THAT(loaded.problems[0].message, ::testing::StartsWith("model: "));
  EXPECT_EQ(loaded.problems[1].name, "noscene");
  EXPECT_EQ(loaded.problems[1].message, "model: no scene");
  EXPECT_EQ(find(loaded, "given")->weapon.muzzle, glm::vec3(0.0f, 0.1f, 0.2f));
  EXPECT_TRUE(find(loaded, "club"));
}

TEST_F(WeaponLoaderTest, AModelNamingFilesOutsideItsFolderIsRefused) {
  ActiveMod& mod = add_mod("guns");
  // Three steps up from guns/weapons/escape lead to the temporary root. No secret.bin is written
  // there, so an error about leaving the folder, and not about a missing file, shows that the URI
  // itself is judged.
  add_file(add_weapon(mod, "escape") / "model.gltf",
           std::string_view(R"({"asset":{"version":"2.0"},"buffers":[{"uri":"../../../secret.bin"}],)"
                            R"("scenes":[{"nodes":[0]}],"nodes":[{"name":"tag_GUN0"}]})"));
  const LoadedWeapons loaded = load();
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_THAT(loaded.problems[0].message, ::testing::StartsWith("model: "));
  EXPECT_THAT(loaded.problems[0].message, HasSubstr("buffer 0: the URI \"../../../secret.bin\" leaves the model's folder"));
}

TEST_F(WeaponLoaderTest, TheModelReaderIsASeam) {
  ActiveMod& mod = add_mod("guns");
  // The content is no model at all; the load succeeds because the reader passed in is asked
  // instead.
  add_file(add_weapon(mod, "rail") / "model.glb", std::string_view("anything"));
  std::vector<fs::path> asked;
  const auto reader = [&](const fs::path& path) -> core::Result<ModelTree> {
    asked.push_back(path);
    ModelTree tree;
    tree.nodes.push_back({"tag_GUN0", glm::mat4(1.0f), {}});
    tree.scenes = {{0}};
    return tree;
  };
  const LoadedWeapons loaded = load_weapon_mods(mods_, reader);
  ASSERT_EQ(loaded.weapons.size(), 1u);
  EXPECT_EQ(loaded.weapons[0].weapon.muzzle, glm::vec3(0.0f));
  // Exactly one request: the model is read once for the gun and not again for its twin.
  EXPECT_EQ(asked, (std::vector<fs::path>{mod.folder / "weapons" / "rail" / "model.glb"}));
}

TEST_F(WeaponLoaderTest, FoldersThatHoldNoWeapons) {
  // Four layouts follow: an empty weapons folder, a plain file of that name, no such entry, and a
  // stray file inside. None counts as a problem, as a mod need not bring weapons.
  ActiveMod& empty = add_mod("empty");
  fs::create_directories(empty.folder / "weapons");
  add_file(add_mod("file").folder / "weapons", std::string_view("not a folder"));
  add_mod("nothing");
  ActiveMod& mixed = add_mod("mixed");
  add_file(mixed.folder / "weapons" / "readme.txt", std::string_view("a file, not a weapon"));
  const LoadedWeapons loaded = load();
  EXPECT_TRUE(loaded.weapons.empty());
  EXPECT_TRUE(loaded.problems.empty());
}

TEST_F(WeaponLoaderTest, LinksStayInsideTheMod) {
  ActiveMod& mod = add_mod("guns");
  const fs::path outside = dir_ / "outside" / "gun";
  fs::create_directories(outside);
  add_file(outside / "weapon.ron", std::string_view("(damage: 99)"));
  fs::create_directories(mod.folder / "weapons");
  fs::create_directory_symlink(outside, mod.folder / "weapons" / "escape");
  const fs::path inner = add_weapon(mod, "inner", "(damage: 4)");
  fs::create_directory_symlink(inner, mod.folder / "weapons" / "linked");
  const fs::path leak = add_weapon(mod, "leak");
  fs::create_symlink(outside / "weapon.ron", leak / "weapon.ron");
  const LoadedWeapons loaded = load();
  // A folder link that leads out of the mod is passed over without a problem, while one that stays
  // inside loads under the link's own name.
  ASSERT_TRUE(loaded.problems.empty()) << problems_text(loaded);
  EXPECT_FALSE(find(loaded, "escape"));
  ASSERT_TRUE(find(loaded, "linked"));
  EXPECT_EQ(find(loaded, "linked")->weapon.damage, 4);
  EXPECT_EQ(find(loaded, "leak")->weapon.damage, 1);  // the outside file is not read
}

TEST_F(WeaponLoaderTest, CollectLogsEveryProblem) {
  ActiveMod& mod = add_mod("guns");
  add_weapon(mod, "Bad");
  add_weapon(mod, "good");
  add_weapon(mod, "worse", "(cone: 91)");
  const std::vector<ModWeapon> weapons = collect_mod_weapons(mods_);
  ASSERT_EQ(weapons.size(), 1u);
  EXPECT_EQ(weapons[0].name, "good");
  std::vector<std::string> warnings;
  // Only warnings with the loader's own target are kept, so records from elsewhere cannot disturb
  // the exact comparison below.
  for (const auto& r : log_.records())
    if (r.level == core::log::Level::warn && r.target == "brenvik_mods::weapons") warnings.push_back(r.text);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "mod \"guns\": weapon \"Bad\": not a valid name (lower-case letters, digits, '-' and '_')",
                          "mod \"guns\": weapon \"worse\": weapon.ron: cone: at most 90 degrees"}));
}

}  // namespace
}  // namespace brenvik::mods
