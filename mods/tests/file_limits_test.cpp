// The text files of mods and settings held to their size limit and read only when they are
// regular files: a sparse gigabyte is refused from its size, with nothing of it held, and a pipe
// is refused without being waited on; either makes its mod broken, never the run.
#include "brenvik/mods/lib/file_limits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/lib/installed_mods.hpp"
#include "brenvik/mods/lib/settings.hpp"
#include "brenvik/mods/weapons/loader.hpp"
#include "brenvik/testkit/address_space.hpp"
#include "brenvik/testkit/hostile_files.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::mods {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::uint64_t kGigabyte = std::uint64_t{1} << 30;
constexpr std::size_t kSpare = std::size_t{20} << 20;

std::string over_limit(const fs::path& path) {
  return path.string() + ": 1073741824 bytes, more than the 1 MiB that such a file may hold";
}

// Each reader of a text file below a folder, with the message it gives.
struct TextReader {
  const char* file;
  std::function<std::string(const fs::path& folder)> read;
};

std::vector<TextReader> text_readers() {
  return {
      {"mod.ron",
       [](const fs::path& folder) {
         auto manifest = read_manifest(folder);
         return manifest ? std::string("read") : manifest.error().full();
       }},
      {"settings.ron",
       [](const fs::path& folder) {
         auto settings = load_mod_settings(folder / "settings.ron");
         return settings ? std::string("read") : settings.error().full();
       }},
      {"weapons/gun/weapon.ron",
       [](const fs::path& folder) {
         ActiveMod mod;
         mod.manifest.id = "arms";
         mod.folder = folder;
         const LoadedWeapons loaded = load_weapon_mods(std::span(&mod, 1));
         return loaded.problems.size() == 1 ? loaded.problems[0].message : std::string("no problem");
       }},
  };
}

TEST(ModFileLimits, ASparseGigabyteIsRefusedFromItsSizeNamingTheFileAndTheLimit) {
  for (const TextReader& reader : text_readers()) {
    testkit::TempDir dir;
    const fs::path path = dir / reader.file;
    testkit::write_sparse_file(path, kGigabyte);
    std::string seen;
    EXPECT_TRUE(testkit::holds_within_address_space(kSpare, [&] {
      return reader.read(dir.path()).find(over_limit(path)) != std::string::npos;
    })) << reader.file << ": more than 20 MiB, or not refused as too large";
    seen = reader.read(dir.path());
    EXPECT_THAT(seen, HasSubstr(over_limit(path))) << reader.file;
  }
}

TEST(ModFileLimits, APipeIsRefusedWithoutWaitingForItsWriter) {
  for (const TextReader& reader : text_readers()) {
    testkit::TempDir dir;
    const testkit::NamedPipe pipe(dir / reader.file);
    EXPECT_THAT(reader.read(dir.path()), HasSubstr(pipe.path().string() + ": not a file")) << reader.file;
  }
}

// Memory that runs out while a manifest within its limit is read makes that mod broken; the
// exception never reaches the program. The child may map 256 KiB more than the test does, less
// than the megabyte that the file's bytes take.
TEST(ModFileLimits, AManifestThatMemoryCannotHoldIsABrokenMod) {
  testkit::TempDir dir;
  dir.write("big/mod.ron", std::string(kMaxModTextBytes, ' '));
  EXPECT_TRUE(testkit::holds_within_address_space(std::size_t{256} << 10, [&] {
    const auto manifest = read_manifest(dir / "big");
    return !manifest && manifest.error().full() == "out of memory";
  }));
}

// In the listing and the active set the refused manifest is one broken mod among good ones.
TEST(ModFileLimits, ARefusedManifestMakesItsModBrokenAndTheOthersStay) {
  testkit::TempDir dir;
  testkit::ModRon ron;
  ron.id = "good";
  testkit::write_mod_folder(dir.path(), "good", testkit::mod_ron_text(ron));
  testkit::write_sparse_file(dir / "huge/mod.ron", kGigabyte);
  const testkit::NamedPipe pipe(dir / "piped/mod.ron");

  auto installed = list_installed_mods(dir.path());
  ASSERT_TRUE(installed) << installed.error().full();
  ASSERT_EQ(installed->size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Manifest>((*installed)[0].manifest));
  EXPECT_EQ(std::get<std::string>((*installed)[1].manifest),
            "reading " + (dir / "huge/mod.ron").string() + ": " + over_limit(dir / "huge/mod.ron"));
  EXPECT_EQ(std::get<std::string>((*installed)[2].manifest),
            "reading " + pipe.path().string() + ": " + pipe.path().string() + ": not a file");

  const std::vector<std::string> ids = {"huge", "good", "piped"};
  const ActiveMods mods = resolve_active_mods(dir.path(), ids);
  ASSERT_EQ(mods.active.size(), 1u);
  EXPECT_EQ(mods.active[0].id(), "good");
  ASSERT_EQ(mods.disabled.size(), 2u);
  EXPECT_EQ(mods.disabled[0].id, "huge");
  EXPECT_EQ(mods.disabled[1].id, "piped");
}

}  // namespace
}  // namespace brenvik::mods
