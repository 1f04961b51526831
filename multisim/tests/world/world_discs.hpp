#pragma once
// The sample city's disc images, each written once per test binary by make-sample-disc (the
// compressed forms and the plain ones), opened with a mod folder laid over them to replace single
// files.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::multisim::test {

inline std::filesystem::path write_disc(const std::string& name, const std::vector<std::string>& options) {
  static testkit::TempDir dir;
  const std::filesystem::path image = dir / name;
  const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, image, options);
  EXPECT_TRUE(written) << written.error().full();
  return image;
}

inline const std::filesystem::path& sample_disc_image() {
  static const std::filesystem::path image = write_disc("sample.iso", {});
  return image;
}

// The same city with groups.dat and the road network in their plain forms: one frame at (0, 0).
inline const std::filesystem::path& sample_plain_disc_image() {
  static const std::filesystem::path image = write_disc("plain.iso", {"--plain"});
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

}  // namespace brenvik::multisim::test
