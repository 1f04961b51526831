/*
 * Tests the weapon registry, which lays replaced and added weapon records over the built-in table,
 * and the interning of the names those records hold. The registry is shared by the whole process:
 * a test fills it in one merge and then looks records up by index, name or wire id. A second merge
 * is refused until the fixture's reset, which is why the registry tests use the fixture, while
 * those for hashing and interning do without it. Built-ins hold indices 0 to 10, so the first
 * added weapon gets 11.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "registry_fixture.hpp"

namespace brenvik::game {
namespace {

TEST_F(WeaponRegistryTest, WithoutModsEveryLookupSeesTheBuiltIns) {
  EXPECT_EQ(mod_weapon_count(), 0u);
  // Comparing addresses shows that the look-up returns the built-in record itself and not an equal
  // copy.
  for (WeaponIndex i = 0; i < builtin_weapon_count; ++i) EXPECT_EQ(&weapon_def(i), &builtin_weapons()[i]);
  // 11 is the first index past the table and 65535 the greatest 16-bit one; both fall back to the
  // pistol.
  EXPECT_EQ(&weapon_def(11), &builtin_weapons()[weapon::pistol]);
  EXPECT_EQ(weapon_name(65535), "pistol");
}

TEST_F(WeaponRegistryTest, WeaponSingle) {
  // A weapon without a single link, such as the ak47, is its own single.
  const std::pair<WeaponIndex, WeaponIndex> cases[] = {
      {weapon::twin_pistols, weapon::pistol}, {weapon::twin_smg, weapon::smg}, {weapon::pistol, weapon::pistol},
      {weapon::ak47, weapon::ak47},           {weapon::crowbar, weapon::crowbar}};
  for (const auto& [index, single] : cases) EXPECT_EQ(weapon_single(index), single) << index;
}

TEST_F(WeaponRegistryTest, ModWeaponsFollowTheBuiltInsInOrder) {
  merge({}, {mod_weapon("rail"), mod_weapon("nailgun", weapon::smg)});
  EXPECT_EQ(mod_weapon_count(), 2u);
  EXPECT_EQ(weapon_name(11), "rail");
  EXPECT_EQ(weapon_name(12), "nailgun");
  EXPECT_EQ(weapon_def(11).index, 11);
  EXPECT_EQ(weapon_def(12).index, 12);
  // The smg's 31 rounds tell this record from the fallback, as the pistol holds 19.
  EXPECT_EQ(weapon_def(12).magazine, 31);
  // Past the end: the built-in pistol.
  EXPECT_EQ(&weapon_def(13), &builtin_weapons()[weapon::pistol]);
}

TEST_F(WeaponRegistryTest, ReplacementKeepsItsIndexAndPastTheEndIsThePistolAsBuiltIn) {
  // Copied directly, not through mod_weapon(), which would reset the link to the twin pistols.
  WeaponDef pistol = builtin_weapons()[weapon::pistol];
  pistol.damage = 9;
  WeaponDef ak = mod_weapon("Ak47", weapon::ak47);
  merge({{weapon::pistol, pistol}, {weapon::ak47, ak}}, {mod_weapon("rail")});
  EXPECT_EQ(weapon_def(weapon::pistol).damage, 9);
  EXPECT_EQ(weapon_def(weapon::ak47).name, "Ak47");
  EXPECT_EQ(weapon_def(weapon::ak47).index, weapon::ak47);
  // The wire id follows from the slot (index 2 gives 3), so a replacement under another name does
  // not change it.
  EXPECT_EQ(weapon_wire_id(weapon::ak47), 3u);
  EXPECT_EQ(weapon_by_wire_id(3), weapon::ak47);
  EXPECT_EQ(weapon_by_name("AK47"), weapon::ak47);
  // Past the end stays the built-in record, not the replacement.
  EXPECT_EQ(weapon_def(12).damage, 1);
  EXPECT_EQ(&weapon_def(12), &builtin_weapons()[weapon::pistol]);
}

TEST_F(WeaponRegistryTest, WireIdsOfTheBuiltInsAreFixed) {
  // Neither a replaced built-in nor an added weapon may shift the fixed ids.
  merge({{weapon::crowbar, mod_weapon("crowbar", weapon::crowbar)}}, {mod_weapon("rail")});
  EXPECT_EQ(weapon_by_wire_id(0), std::nullopt);
  for (WeaponWireId id = 1; id <= 11; ++id) {
    // The wire id is the index plus one, from 1 for the pistol to 11 for the crowbar, which leaves
    // 0 to mean no weapon.
    EXPECT_EQ(weapon_by_wire_id(id), id - 1);
    EXPECT_EQ(weapon_wire_id(static_cast<WeaponIndex>(id - 1)), id);
  }
  EXPECT_EQ(weapon_by_wire_id(11), weapon::crowbar);
}

TEST(WeaponNameWireId, FnvOneAWithAsciiLowering) {
  // The 256 added to small hashes keeps name ids clear of the built-ins' ids 1 to 11: 202 becomes
  // 458 and 42 becomes 298.
  const std::pair<std::string_view, WeaponWireId> cases[] = {
      {"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"A", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}, {"FooBar", 0xBF9CF968u},
      // Hashes below 256 have 256 added: "zuxam" hashes to 202, "ak4md" to 42.
      {"zuxam", 458u}, {"ak4md", 298u}};
  for (const auto& [name, id] : cases) EXPECT_EQ(weapon_name_wire_id(name), id) << name;
  // Only A to Z are lowered: a byte above ASCII passes unchanged.
  EXPECT_NE(weapon_name_wire_id("\xC3\x89"), weapon_name_wire_id("\xC3\xA9"));
}

TEST_F(WeaponRegistryTest, ModWeaponWireIds) {
  // "rail" and "RAIL" hash alike because of the lowering, so indices 11 and 13 share one wire id.
  merge({}, {mod_weapon("rail"), mod_weapon("zuxam"), mod_weapon("RAIL")});
  EXPECT_EQ(weapon_wire_id(11), weapon_name_wire_id("rail"));
  EXPECT_EQ(weapon_by_wire_id(weapon_name_wire_id("rail")), 11);  // the first of two alike wins
  EXPECT_EQ(weapon_wire_id(12), 458u);
  EXPECT_EQ(weapon_by_wire_id(458), 12);
  // The bare hash of "zuxam" finds nothing; only the raised id 458 does.
  EXPECT_EQ(weapon_by_wire_id(202), std::nullopt);
  // Added weapons do not continue the index-plus-one rule, by which 12 would have been index 11.
  EXPECT_EQ(weapon_by_wire_id(12), std::nullopt);
  EXPECT_EQ(weapon_by_wire_id(255), std::nullopt);
  EXPECT_EQ(weapon_by_wire_id(weapon_name_wire_id("other")), std::nullopt);
}

TEST_F(WeaponRegistryTest, NamesAndAliases) {
  // These get indices 11, 12 and 13 in this order.
  merge({}, {mod_weapon("rail"), mod_weapon("glock"), mod_weapon("Shotgun")});
  // The cases pin the order of the search: names come before aliases, and among equal names the
  // lower index wins. Case and outer white space are ignored, but a space inside the text counts,
  // and a byte that is not valid UTF-8 matches nothing.
  const std::pair<std::string_view, std::optional<WeaponIndex>> cases[] = {
      {"pistol", weapon::pistol},
      {"  glock  ", 12},  // a mod weapon's name comes before the alias
      {"Sawn_Off", weapon::sawn_off},
      {"sawnoff", weapon::sawn_off},
      {"mp", weapon::smg},
      {"Mp5", weapon::smg},
      {"ak", weapon::ak47},
      {"baseball_bat", weapon::bat},
      {"tonfa", weapon::truncheon},
      {"Baton", weapon::truncheon},
      {"twinsmg", weapon::twin_smg},
      {"TwinPistols", weapon::twin_pistols},
      {"shotgun", weapon::shotgun},  // the built-in wins over the later mod weapon
      {"RAIL", 11},
      {"\u3000rail\u2003\u00A0", 11},  // Unicode white space is trimmed
      {"\t\npistol\r", weapon::pistol},
      {"rai l", std::nullopt},
      {"pistols", std::nullopt},
      {"", std::nullopt},
      {"unknown", std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const auto& [text, index] : cases) EXPECT_EQ(weapon_by_name(text), index) << text;
}

TEST_F(WeaponRegistryTest, LookUpsFollowTheTableOfTheLastMerge) {
  // A replaced built-in answers to its new name only; mod weapons by name and wire id.
  merge({{weapon::bat, mod_weapon("club", weapon::bat)}}, {mod_weapon("Rail"), mod_weapon("RAIL"), mod_weapon("coil")});
  EXPECT_EQ(weapon_by_name("CLUB"), weapon::bat);
  EXPECT_EQ(weapon_by_name("bat"), std::nullopt);
  EXPECT_EQ(weapon_by_name("baseball_bat"), weapon::bat);  // the alias still names the slot
  EXPECT_EQ(weapon_by_name("rail"), 11);                   // the first of two alike
  EXPECT_EQ(weapon_by_name("coil"), 13);
  EXPECT_EQ(weapon_by_wire_id(weapon_name_wire_id("coil")), 13);
  EXPECT_EQ(weapon_by_wire_id(weapon_name_wire_id("rail")), 11);
  // A merge that fails half-way leaves what it wrote, and the look-ups see exactly that.
  reset_weapon_registry_for_tests();
  // The reset has to drop the names of the earlier merge and bring back those it had replaced.
  EXPECT_EQ(weapon_by_name("rail"), std::nullopt);
  EXPECT_EQ(weapon_by_name("bat"), weapon::bat);
  auto failed = merge_weapons([](WeaponMerge& m) -> core::Result<void> {
    m.clear();
    BRENVIK_CHECK(m.append(mod_weapon("first")));
    // Index 11 is taken by "first" at this point, but replace() accepts only built-in slots.
    // BRENVIK_CHECK then leaves the callback with the error, after the append has already taken
    // effect.
    BRENVIK_CHECK(m.replace(11, mod_weapon("never")));
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(weapon_by_name("first"), 11);
  EXPECT_EQ(weapon_by_wire_id(weapon_name_wire_id("first")), 11);
  EXPECT_EQ(weapon_by_name("never"), std::nullopt);
}

TEST_F(WeaponRegistryTest, GlockIsThePistolByAliasWithoutMods) {
  // Without a mod weapon of that name the alias applies; in NamesAndAliases the same text gives
  // 12.
  EXPECT_EQ(weapon_by_name(" glock "), weapon::pistol);
  EXPECT_EQ(weapon_by_name("\u2003GLOCK\u3000"), weapon::pistol);
}

TEST_F(WeaponRegistryTest, ClearEmptiesSlotsAndList) {
  auto result = merge_weapons([](WeaponMerge& m) -> core::Result<void> {
    BRENVIK_CHECK(m.replace(weapon::bat, mod_weapon("bat", weapon::cleaver)));
    BRENVIK_CHECK(m.append(mod_weapon("rail")));
    // Undoes both writes above, so numbering starts at 11 again and the bat's slot shows the
    // built-in record.
    m.clear();
    EXPECT_EQ(m.next_index(), 11);
    BRENVIK_CHECK(m.append(mod_weapon("second")));
    return {};
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(&weapon_def(weapon::bat), &builtin_weapons()[weapon::bat]);
  EXPECT_EQ(mod_weapon_count(), 1u);
  EXPECT_EQ(weapon_name(11), "second");
}

TEST_F(WeaponRegistryTest, ReplaceRefusesAnIndexPastTheBuiltIns) {
  auto result = merge_weapons([](WeaponMerge& m) { return m.replace(11, mod_weapon("rail")); });
  ASSERT_FALSE(result);
  EXPECT_EQ(mod_weapon_count(), 0u);
}

TEST_F(WeaponRegistryTest, AppendStopsAtTheSixteenBitLimit) {
  auto result = merge_weapons([](WeaponMerge& m) -> core::Result<void> {
    const WeaponDef record = mod_weapon("many");
    // Fills indices 11 to 65535. The index is compared with the wider i, so one that wrapped round
    // to 0 would not pass for 65536.
    for (std::size_t i = builtin_weapon_count; i < max_weapon_count; ++i) {
      const WeaponIndex index = BRENVIK_TRY(m.append(record));
      if (index != i) return core::fail("index {} for weapon {}", index, i);
    }
    EXPECT_EQ(m.next_index(), std::nullopt);
    // This append has to fail and with it the merge, though the records appended before it stay,
    // as the count below shows.
    BRENVIK_CHECK(m.append(record));
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(mod_weapon_count(), max_weapon_count - builtin_weapon_count);
  // Past the end this look-up would give the pistol, whose index is 0, so 65535 proves that the
  // last slot is really filled.
  EXPECT_EQ(weapon_def(65535).index, 65535);
}

TEST_F(WeaponRegistryTest, MergesOnlyOnce) {
  merge({}, {mod_weapon("rail")});
  // The clear() in this refused merge must leave no mark: "rail" is still there afterwards.
  auto again = merge_weapons([](WeaponMerge& m) -> core::Result<void> {
    m.clear();
    return {};
  });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "the weapon registry was merged already");
  EXPECT_EQ(weapon_name(11), "rail");
}

TEST_F(WeaponRegistryTest, RecordsStayValidAfterTheyAreCleared) {
  merge({}, {mod_weapon("rail")});
  // weapon_def() hands out a reference, which a caller may still hold when the registry is
  // cleared. The record must therefore outlive the reset, although look-ups no longer reach it.
  const WeaponDef& kept = weapon_def(11);
  reset_weapon_registry_for_tests();
  EXPECT_EQ(kept.name, "rail");
  EXPECT_EQ(kept.index, 11);
  EXPECT_EQ(weapon_name(11), "pistol");
}

TEST_F(WeaponRegistryTest, ConcurrentReadersDuringAMerge) {
  std::atomic<bool> stop{false};
  // The readers only count mismatches; the verdict comes after they have been joined.
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Before the merge index 11 is the pistol, after it the mod weapon; nothing else.
        const std::string_view name = weapon_name(11);
        if (name != "pistol" && name != "rail") ++bad;
        // Before the merge the name is unknown and value_or() supplies 11, after it the first
        // "rail" is 11, so only a wrong index counts as bad.
        if (weapon_by_name("rail").value_or(11) != 11) ++bad;
        if (weapon_by_wire_id(4) != weapon::twin_pistols) ++bad;
        const WeaponDef& pistol = weapon_def(weapon::pistol);
        // Damage is left out because it may rightly be 1 or 7, depending on which record the
        // reader got.
        if (pistol.name != "pistol" || pistol.index != 0) ++bad;
        ++reads;
      }
    });
  }
  while (reads.load() < 1000) std::this_thread::yield();
  // Starts only after 1000 reads, so that the readers are already at work when the table changes.
  auto result = merge_weapons([](WeaponMerge& m) -> core::Result<void> {
    m.clear();
    WeaponDef pistol = builtin_weapons()[weapon::pistol];
    pistol.damage = 7;
    BRENVIK_CHECK(m.replace(weapon::pistol, pistol));
    // Many appends make the merge longer and the list grow under the readers. All bear the same
    // name, so the look-up by name must still give the first, at 11.
    for (int i = 0; i < 200; ++i) BRENVIK_CHECK(m.append(mod_weapon("rail")));
    return {};
  });
  // Waiting for 1000 further reads makes sure that the merged table is read by the threads too.
  const long at_merge = reads.load();
  while (reads.load() < at_merge + 1000) std::this_thread::yield();
  stop = true;
  // The join comes before the ASSERT: leaving the test with threads still joinable would end the
  // program through std::terminate.
  for (auto& t : readers) t.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(weapon_def(weapon::pistol).damage, 7);
  EXPECT_EQ(mod_weapon_count(), 200u);
}

TEST(InternName, OneCopyPerText) {
  std::string a = "rocket";
  // Put together in two steps so that the equal text lies in a different buffer from that of a.
  std::string b = "rock";
  b += "et";
  const std::string_view first = intern_name(a);
  EXPECT_EQ(first, "rocket");
  // Equal addresses, not just equal text, show that both calls gave the one stored copy.
  EXPECT_EQ(intern_name(b).data(), first.data());
  a[0] = 'p';  // the interned copy is the set's own
  EXPECT_EQ(first, "rocket");
  EXPECT_NE(intern_name("Rocket").data(), first.data());
}

TEST(InternName, ConcurrentInterningGivesOneCopy) {
  std::vector<std::thread> threads;
  std::vector<const char*> seen(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread interns texts of its own (thread 1 has 1000 to 1499), so the set grows from
      // eight threads while they also compete for the shared text.
      for (int i = 0; i < 500; ++i) intern_name("filler-" + std::to_string(t * 1000 + i));
      // No lock is needed: the vector already has its eight elements, each thread writes only its
      // own, and they are read after the joins.
      seen[t] = intern_name("shared-text").data();
    });
  for (auto& t : threads) t.join();
  for (const char* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(InternUppercase, TrimsUpperCasesAndInterns) {
  const std::string_view fallback = intern_name("DEFAULT");
  // Only an absent value gives the fallback; an empty text is a value and stays empty, as the last
  // check shows.
  EXPECT_EQ(intern_uppercase(std::nullopt, fallback).data(), fallback.data());
  const std::string_view shot = intern_uppercase(" shot  ", fallback);
  EXPECT_EQ(shot, "SHOT");
  // Trimming and upper-casing come before interning, so differently written forms of one name end
  // up at the same address.
  EXPECT_EQ(intern_uppercase("shot", fallback).data(), shot.data());
  EXPECT_EQ(intern_uppercase("\u3000Shot\u2003", fallback).data(), shot.data());
  EXPECT_EQ(intern_uppercase("gunshot1", fallback), "GUNSHOT1");
  EXPECT_EQ(intern_uppercase("caf\u00e9", fallback), "CAF\u00e9");  // only ASCII letters change
  EXPECT_EQ(intern_uppercase("", fallback), "");
}

}  // namespace
}  // namespace brenvik::game
