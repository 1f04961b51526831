#pragma once
// The sample city's disc image, written once per test binary by make-sample-disc, opened with a
// mod folder laid over it to replace single files.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/groups.hpp"

namespace brenvik::multisim::test {

inline std::filesystem::path write_disc(const std::string& name, const std::string& flags) {
  static testkit::TempDir dir;
  const std::filesystem::path image = dir / name;
  const std::string command =
      std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + image.string() + " " + flags + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return image;
}

inline const std::filesystem::path& sample_disc_image() {
  static const std::filesystem::path image = write_disc("sample.iso", "");
  return image;
}

// Files that replace the disc's, by path ("cars/cars.csv"), laid over it as one mod.
using ReplacedFiles = std::map<std::string, std::string>;

// The disc's asset file system, with `files` laid over it when there are any. The mod folder
// lives as long as the test binary.
inline assets::AssetFs open_disc_fs(const std::filesystem::path& image, const ReplacedFiles& files = {}) {
  auto disc = assets::open_disc(image);
  EXPECT_TRUE(disc) << disc.error().full();
  std::vector<assets::ModPakDirs> mods;
  if (!files.empty()) {
    static std::vector<std::unique_ptr<testkit::TempDir>> folders;
    folders.push_back(std::make_unique<testkit::TempDir>());
    for (const auto& [path, contents] : files) folders.back()->write("data/ee/" + path, contents);
    mods.push_back({"replaced", folders.back()->path() / "data/ee", std::nullopt});
  }
  auto fs = assets::build_asset_fs(std::move(*disc), mods);
  EXPECT_TRUE(fs) << fs.error().full();
  return std::move(*fs);
}

// The sample city's groups.dat in its plain form, which runs the whole city in one frame at
// (0, 0): the same four groups and 4 x 4 cells, centres in the plain form's 32 cm units.
inline const ReplacedFiles& sample_plain_grid() {
  static const ReplacedFiles files = [] {
    testkit::world::GroupsSpec spec;
    spec.groups.push_back({});
    for (std::int32_t block = 1; block <= 4; ++block) {
      const std::int32_t x = (block - 1) % 2 ? 156 : -156, z = (block - 1) / 2 ? 156 : -156;
      spec.groups.push_back({x, z, 0, 0, std::uint32_t(block), 0});
    }
    spec.first_tile = 0;
    spec.last_tile = 15;
    for (std::int32_t row = 0; row < 4; ++row)
      for (std::int32_t col = 0; col < 4; ++col) {
        const std::int32_t x = (-7500 + 5000 * col) / 32, z = (-7500 + 5000 * row) / 32;
        spec.cells.push_back({x, z, std::uint32_t(1 + (x > 0) + 2 * (z > 0)), 0, 0});
      }
    const testkit::Bytes bytes = testkit::world::groups_plain(spec);
    return ReplacedFiles{{"bigfiles/groups.dat", std::string(bytes.begin(), bytes.end())}};
  }();
  return files;
}

}  // namespace brenvik::multisim::test
