// The load-order passes: needs placed first, the HD texture pack before its generated materials,
// cycles left as they stand, and a second pass that never moves anything.
#include <gtest/gtest.h>

#include "brenvik/mods/manage/load_order.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

using Ids = std::vector<std::string>;

// The given order of needs becomes the order of the manifest's dependencies, and the row "needs in
// manifest order" depends on that. Dependency{need} sets nothing but the id, so the version
// requirement keeps its default, and the other manifest fields stay at their defaults too.
Manifest needing(std::string id, const Ids& needs) {
  Manifest manifest;
  manifest.id = std::move(id);
  for (const std::string& need : needs) manifest.dependencies.push_back(Dependency{need});
  return manifest;
}

// One list given to check_load_order. An id in the list may have no manifest, and a manifest may
// belong to no listed id. `moved` is the value that the first pass must return.
struct OrderRow {
  const char* label;
  Ids ids;
  std::vector<Manifest> manifests;
  Ids expected;
  bool moved;
};

TEST(LoadOrder, PassesPlaceNeedsFirstAndSettle) {
  // The texture pack row passes no manifests, so its order comes from a rule built into the pass.
  // In the three-mod cycle a needs b, b needs c and c needs a, which no order can meet. Those
  // three keep their relative order a, b, c, while d, which is outside the cycle, still lands
  // behind the a it needs: d, a, b, c becomes a, d, b, c.
  const OrderRow rows[] = {
      {"a need later in the list", {"b", "a"}, {needing("b", {"a"})}, {"a", "b"}, true},
      {"the texture pack before its materials", {"generated-materials", "x", "hd-textures"}, {},
       {"hd-textures", "generated-materials", "x"}, true},
      {"a need that is not listed", {"b", "c"}, {needing("b", {"a"})}, {"b", "c"}, false},
      {"a mutual pair", {"a", "b"}, {needing("a", {"b"}), needing("b", {"a"})}, {"a", "b"}, false},
      {"a three-mod cycle and a fourth mod needing it", {"d", "a", "b", "c"},
       {needing("a", {"b"}), needing("b", {"c"}), needing("c", {"a"}), needing("d", {"a"})}, {"a", "d", "b", "c"},
       true},
      {"a cycle through the implied need", {"generated-materials", "hd-textures"},
       {needing("hd-textures", {"generated-materials"})}, {"generated-materials", "hd-textures"}, false},
      {"a mod needing itself", {"x", "a"}, {needing("a", {"a"})}, {"x", "a"}, false},
      {"a duplicate", {"a", "b", "a"}, {}, {"a", "b", "a"}, false},
      {"a duplicate of a mod that moves", {"b", "a", "b"}, {needing("b", {"a"})}, {"a", "b", "b"}, true},
      {"a chain of needs", {"c", "b", "a", "z"}, {needing("c", {"b"}), needing("b", {"a"})}, {"a", "b", "c", "z"}, true},
      {"needs in manifest order", {"m", "y", "x"}, {needing("m", {"x", "y"})}, {"x", "y", "m"}, true},
      {"the first manifest of an id counts", {"b", "a"}, {needing("b", {}), needing("b", {"a"})}, {"b", "a"}, false},
      {"nothing listed", {}, {needing("a", {"b"})}, {}, false},
  };
  for (const OrderRow& row : rows) {
    SCOPED_TRACE(row.label);
    // The pass reorders the list in place, so each row works on a copy.
    Ids ids = row.ids;
    EXPECT_EQ(check_load_order(ids, row.manifests), row.moved);
    EXPECT_EQ(ids, row.expected);
    // The second pass gets the result of the first and must report no move. This matters most for
    // the cycles, where a pass that kept trying to meet each need in turn could swap the same mods
    // back and forth on every call.
    EXPECT_FALSE(check_load_order(ids, row.manifests));
    EXPECT_EQ(ids, row.expected);
  }
}

// `id` is the mod to turn on and `ids` are the mods already on. `moved` tells of a reorder and not
// of added mods: turning on a in the a and b cycle also adds b, yet the result is false because a,
// b is left as it stands.
struct TurnOnRow {
  const char* label;
  Ids ids;
  std::string id;
  std::vector<Manifest> manifests;
  Ids expected;
  bool moved;
};

TEST(LoadOrder, TurningOnBringsInstalledNeedsAlong) {
  // For n needing dep with m already on, the result is m, dep, n and the call returns true, since
  // the need has to stand before the mod that asked for it. A need without a manifest, like
  // "gone", is left out of the list. With n already on, its missing dep is not added either.
  const TurnOnRow rows[] = {
      {"the texture pack goes first into a full list", {"x", "y"}, "hd-textures", {}, {"hd-textures", "x", "y"}, false},
      {"other mods go last", {"x"}, "n", {}, {"x", "n"}, false},
      {"an installed need that is off", {"m"}, "n", {needing("n", {"dep"}), needing("dep", {})}, {"m", "dep", "n"},
       true},
      {"needs of needs, not installed ones", {}, "a", {needing("a", {"b", "gone"}), needing("b", {"c"}), needing("c", {})},
       {"c", "b", "a"}, true},
      {"an id already on changes nothing", {"n"}, "n", {needing("n", {"dep"}), needing("dep", {})}, {"n"}, false},
      {"the materials turn on the pack only by manifest", {"x"}, "generated-materials", {}, {"x", "generated-materials"},
       false},
      {"a cycle of needs turned on", {}, "a", {needing("a", {"b"}), needing("b", {"a"})}, {"a", "b"}, false},
  };
  for (const TurnOnRow& row : rows) {
    SCOPED_TRACE(row.label);
    Ids ids = row.ids;
    EXPECT_EQ(turn_on_in_order(ids, row.id, row.manifests), row.moved);
    EXPECT_EQ(ids, row.expected);
    // By now the id is on, so a repeated call must leave the list alone.
    EXPECT_FALSE(turn_on_in_order(ids, row.id, row.manifests));
    EXPECT_EQ(ids, row.expected);
  }
}

TEST(LoadOrder, TheNotesAndTheTexturePackFolder) {
  testkit::TempDir dir;
  const fs::path mods = dir / "mods";
  // The manifest member holds either a parsed manifest or an error text. The mod starts out with
  // the error, and the readable case replaces it.
  const auto installed_with = [&](bool readable) {
    InstalledMod mod{"hd-textures", mods / "hd-textures", std::string("broken")};
    if (readable) mod.manifest = needing("hd-textures", {});
    return std::vector<InstalledMod>{mod};
  };
  struct Row {
    const char* label;
    Ids ids;
    std::optional<bool> pack;  // installed: with a readable mod.ron or not; none: not there
    std::optional<std::string_view> note;
    bool needs_fix;
  };
  // A note alone does not ask for a fix. needs_fix is set in the one row where both mods are on in
  // the wrong order, because reordering cannot help when the pack is off or not installed. A pack
  // with a broken mod.ron gets the same note as one that is not there.
  const Row rows[] = {
      {"no materials", {"x"}, std::nullopt, std::nullopt, false},
      {"the pack before them", {"hd-textures", "generated-materials"}, true, std::nullopt, false},
      {"the pack after them", {"generated-materials", "hd-textures"}, true,
       "the HD texture pack must load before the generated materials", true},
      {"the pack installed but off", {"generated-materials"}, true,
       "the generated materials are made for the HD texture pack, which is off", false},
      {"the pack's mod.ron broken", {"generated-materials"}, false,
       "the generated materials are made for the HD texture pack, which is not installed", false},
      {"the pack not installed", {"generated-materials"}, std::nullopt,
       "the generated materials are made for the HD texture pack, which is not installed", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto installed = row.pack ? installed_with(*row.pack) : std::vector<InstalledMod>{};
    const LoadOrderState state = load_order_state(row.ids, installed, mods);
    EXPECT_EQ(state.note, row.note);
    EXPECT_EQ(state.needs_fix, row.needs_fix);
    EXPECT_EQ(state.shows_notes(), row.needs_fix || row.note.has_value());
  }

  // The installed list is empty in these three calls, so the answer comes from the folder below
  // `mods`: nothing there and a plain file both count as not installed, while a link to a mod
  // folder counts.
  EXPECT_FALSE(load_order_state({}, {}, mods).hd_textures_installed);
  dir.write("mods/hd-textures", "a file");
  EXPECT_FALSE(load_order_state({}, {}, mods).hd_textures_installed);
  // The file has to go first, as a link cannot be created under a name that is taken.
  fs::remove(mods / "hd-textures");
  testkit::write_mod_folder(dir / "elsewhere", "pack", testkit::mod_ron_text({.id = "hd-textures", .extra = {}}));
  fs::create_directory_symlink(dir / "elsewhere/pack", mods / "hd-textures");
  EXPECT_TRUE(load_order_state({}, {}, mods).hd_textures_installed);
}

TEST(LoadOrder, ValidManifestsKeepTheListingOrder) {
  // The order b, a is deliberately not alphabetical, so a sorted result would fail. The entry
  // between them holds an error text and must be dropped.
  const std::vector<InstalledMod> installed = {
      {"b", "/m/b", needing("b", {})}, {"c", "/m/c", std::string("reading: broken")}, {"a", "/m/a", needing("a", {})}};
  const auto manifests = valid_manifests(installed);
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_EQ(manifests[0].id, "b");
  EXPECT_EQ(manifests[1].id, "a");
}

// A long chain of needs is walked without recursion.
TEST(LoadOrder, ALongChainOfNeeds) {
  constexpr int kMods = 50000;
  Ids ids;
  std::vector<Manifest> manifests;
  for (int i = 0; i < kMods; ++i) {
    ids.push_back("m" + std::to_string(i));
    // Each mod needs the one after it, so the list starts in exactly the wrong order. The last mod
    // gets no need, which keeps the chain from naming an id that is not listed.
    manifests.push_back(needing(ids.back(), i + 1 < kMods ? Ids{"m" + std::to_string(i + 1)} : Ids{}));
  }
  Ids ordered = ids;
  EXPECT_TRUE(check_load_order(ordered, manifests));
  EXPECT_EQ(ordered.front(), "m" + std::to_string(kMods - 1));
  EXPECT_EQ(ordered.back(), "m0");
  // turn_on_mod appends the mod and then follows its needs, so m0, m1, m2 and so on come out in
  // the order of the walk. It does not put needs first; the result equals the unsorted list and
  // not `ordered`.
  Ids turned_on;
  turn_on_mod(turned_on, "m0", manifests);
  EXPECT_EQ(turned_on, ids);
}

}  // namespace
}  // namespace brenvik::mods
