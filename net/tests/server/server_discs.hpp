#pragma once
// The discs the server tests run on, each written once per test binary by make-sample-disc: the
// sample city (four blocks 100 m square around (0, 0), a 60 m building 12 m high in each) and
// the generated city (streets every 150 m from (0, 0) to (6000, 6000)).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::net::server::test {

inline std::filesystem::path write_disc(const std::string& name, const std::string& flag) {
  static testkit::TempDir dir;
  const std::filesystem::path image = dir / name;
  std::vector<std::string> options;
  if (!flag.empty()) options.push_back(flag);
  const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, image, options);
  EXPECT_TRUE(written) << written.error().full();
  return image;
}

inline const std::filesystem::path& sample_disc_image() {
  static const std::filesystem::path image = write_disc("sample.iso", "");
  return image;
}

inline const std::filesystem::path& generated_city_image() {
  static const std::filesystem::path image = write_disc("generated.iso", "--generated-city");
  return image;
}

inline assets::AssetFs open_disc_fs(const std::filesystem::path& image) {
  auto disc = assets::open_disc(image);
  EXPECT_TRUE(disc) << disc.error().full();
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  EXPECT_TRUE(fs) << fs.error().full();
  return std::move(*fs);
}

}  // namespace brenvik::net::server::test
