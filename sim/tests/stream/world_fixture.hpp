#pragma once
// Asset file systems for the stream tests: the sample city that make-sample-disc writes (made
// once per test binary), and small discs of crafted groups.dat and tile files.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/groups.hpp"
#include "brenvik/testkit/world/tile.hpp"

namespace brenvik::sim::test {

inline assets::AssetFs open_assets(const std::filesystem::path& disc_path) {
  auto disc = assets::open_disc(disc_path);
  EXPECT_TRUE(disc) << disc.error().full();
  auto fs = assets::build_asset_fs(std::move(*disc), {});
  EXPECT_TRUE(fs) << fs.error().full();
  return std::move(*fs);
}

// The sample city's disc, written on first use and kept for the test binary's life.
inline const assets::AssetFs& sample_city() {
  static testkit::TempDir dir;
  static const assets::AssetFs fs = [] {
    const std::string command =
        std::string(BRENVIK_MAKE_SAMPLE_DISC) + " " + (dir / "sample.iso").string() + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return open_assets(dir / "sample.iso");
  }();
  return fs;
}

inline std::string as_text(const testkit::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A disc whose EE archive holds the given files.
struct CraftedDisc {
  testkit::TempDir dir;
  assets::AssetFs fs;
  explicit CraftedDisc(const testkit::patches::ArchiveFiles& files) {
    testkit::patches::write_table_disc(dir / "disc", files);
    fs = open_assets(dir / "disc");
  }
};

// A tile of one section: a 10 m floor square at (x, z) cm, section number `section`.
inline testkit::Bytes floor_tile(float x, float z, std::uint32_t section) {
  using namespace testkit::world;
  TileWriter w;
  CollisionSpec floor;
  floor.vertices = {{x - 500, 0, z - 500}, {x + 500, 0, z - 500}, {x + 500, 0, z + 500}, {x - 500, 0, z + 500}};
  floor.faces = {{{0, 1, 0}, 0, 0x0003}};
  w.chunk("hcoll02", collision_chunk(floor));
  w.chunk("fileEnd", file_end_chunk({{x, 0, z, 800}, 0, "Grid" + std::to_string(section), section}));
  return w.take();
}

}  // namespace brenvik::sim::test
