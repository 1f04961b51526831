#pragma once
// The sample city's discs that make-sample-disc writes, each form made once per test binary.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::multisim::test {

// The image written with `options` ("" for the ordinary BIG2 disc, "--plain" for the plain forms).
inline std::filesystem::path sample_iso(const std::string& options) {
  static testkit::TempDir dir;
  static std::map<std::string, std::filesystem::path> written;
  if (const auto it = written.find(options); it != written.end()) return it->second;
  const auto image = dir / ("sample" + std::to_string(written.size()) + ".iso");
  const std::string command = std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + image.string() + " " + options +
                              " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return written.emplace(options, image).first->second;
}

// The image opened with `mods` laid over it.
inline assets::AssetFs open_sample(const std::string& options, std::span<const assets::ModPakDirs> mods = {}) {
  auto disc = assets::open_disc(sample_iso(options));
  EXPECT_TRUE(disc) << disc.error().full();
  auto opened = assets::build_asset_fs(std::move(*disc), mods);
  EXPECT_TRUE(opened) << opened.error().full();
  return std::move(*opened);
}

inline const assets::AssetFs& sample_disc() {
  static const assets::AssetFs fs = open_sample("");
  return fs;
}
inline const assets::AssetFs& plain_sample_disc() {
  static const assets::AssetFs fs = open_sample("--plain");
  return fs;
}

}  // namespace brenvik::multisim::test
