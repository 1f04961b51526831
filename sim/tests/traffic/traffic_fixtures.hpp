#pragma once
// Discs, file systems, car models and players for the traffic simulation tests: the sample disc
// that make-sample-disc writes, small crafted discs whose files a test changes, and a host
// loader over the disc's real car models.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/game/traffic/spawn/spawn_queue.hpp"
#include "brenvik/sim/traffic/focus_item.hpp"
#include "brenvik/sim/vehicle_setup/car_models.hpp"
#include "brenvik/testkit/disc/sample_disc.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/sim/fake_asset_host.hpp"
#include "brenvik/testkit/sim/manual_clock.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/cars.hpp"
#include "brenvik/testkit/world/road_networks.hpp"
#include "brenvik/testkit/world/traffic.hpp"

namespace brenvik::sim::test {

inline assets::AssetFs open_fs(const std::filesystem::path& disc_path) {
  auto fs = testkit::open_disc_fs(disc_path);
  EXPECT_TRUE(fs) << fs.error().full();
  return std::move(*fs);
}

// The image make-sample-disc writes with `options`, written once per test program and options.
inline std::filesystem::path written_iso(const std::string& options) {
  static testkit::TempDir dir;  // removed with the images when the program ends
  static std::map<std::string, std::filesystem::path>* images = new std::map<std::string, std::filesystem::path>;
  auto& iso = (*images)[options];
  if (iso.empty()) {
    iso = dir / ("disc" + std::to_string(images->size()) + ".iso");
    std::vector<std::string> args;
    if (!options.empty()) args.push_back(options);
    const auto written = testkit::write_sample_disc(BRENVIK_MAKE_SAMPLE_DISC, iso, args);
    EXPECT_TRUE(written) << written.error().full();
  }
  return iso;
}
// Its file system, opened once.
inline const assets::AssetFs& written_fs(const std::string& options) {
  static std::map<std::string, assets::AssetFs*>* discs = new std::map<std::string, assets::AssetFs*>;
  auto& fs = (*discs)[options];
  if (fs == nullptr) fs = new assets::AssetFs(open_fs(written_iso(options)));
  return *fs;
}
// The small sample city.
inline const assets::AssetFs& sample_fs() { return written_fs(""); }
// The generated city: 41 x 41 junctions 150 m apart from (0, 0) to (6000, 6000) m, 2,000 parked
// cars on its lanes.
inline const assets::AssetFs& generated_fs() { return written_fs("--generated-city"); }

inline std::string text_of(const testkit::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A crafted disc: a 3 x 3 street grid, two car models on the disc ("hatch" and "van"), a car
// table of "hatch", "van" and "ghost" (no model file), a car grid of 4 x 3 cells naming cluster
// 1 ("hatch", "van", "ghost") and one parked car of each model.
struct CraftedDisc {
  testkit::patches::ArchiveFiles files;

  CraftedDisc() {
    using namespace testkit::world;
    files.push_back({"traffic/trafficnetwork.dat", text_of(network_trn2(street_grid({}), 2, Payload::zstd))});
    files.push_back({"cars/hatch.bnt", "x"});
    files.push_back({"cars/van.bnt", "x"});
    files.push_back({"cars/cars.csv", cars_csv({car_row("Hatch", "hatch"), car_row("Van", "van"),
                                                car_row("Ghost", "ghost")})});
    CarGridSpec grid;
    grid.width = 4;
    grid.height = 3;
    grid.cells.assign(12, {1, 0});
    grid.clusters = {{1, "town", {"hatch", "van", "ghost"}}};
    set("cars/grid/cargrid.txt", cargrid_text(grid));
    set("traffic/carclusters.bin", text_of(carclusters_versioned(
                                       {{"hatch", 1, 1000, 0, 2000, 0, 0.5f, 0, 11}, {"van", 2, -3000, 100, 500, 0, 1.0f, 0, 12}},
                                       Payload::plain)));
  }
  void set(const std::string& path, std::string contents) {
    for (auto& [p, c] : files)
      if (p == path) {
        c = std::move(contents);
        return;
      }
    files.push_back({path, std::move(contents)});
  }
  void remove(const std::string& path) { std::erase_if(files, [&](const auto& f) { return f.first == path; }); }

  // Written into a folder of its own and opened with a fresh asset cache.
  assets::AssetFs open(const testkit::TempDir& dir) const {
    testkit::patches::write_table_disc(dir / "disc", files);
    return open_fs(dir / "disc");
  }
};

// Car table rows that name only their model file.
inline assets::CarTable rows_of(std::initializer_list<const char*> files) {
  assets::CarTable rows;
  for (const char* file : files) {
    assets::CarRow row;
    row.file = file;
    rows.push_back(std::move(row));
  }
  return rows;
}

// A host loader over the file system's real car models and its car table.
inline testkit::sim::FakeAssetHost::VehicleLoader disc_models(const assets::AssetFs& fs) {
  auto rows = std::make_shared<assets::CarTable>();
  if (auto bytes = assets::read_patched_file(fs, "cars/cars.csv"))
    if (auto table = assets::parse_cars_csv(*bytes)) *rows = std::move(*table);
  auto cache = std::make_shared<CarModelCache>(fs, *rows, std::vector<std::string>{}, nullptr);
  return [cache](std::string_view name) -> core::Result<game::TrafficModel> {
    const CarModelCache::Entry& entry = cache->model(name);
    if (const auto* error = std::get_if<std::string>(&entry)) return core::fail(*error);
    return std::get<game::TrafficModel>(entry);
  };
}

// A standing car of a registered model placed as given; its id.
inline CarId place_car(game::traffic::TrafficState& state, const std::string& model, Vec3 at, float heading) {
  game::traffic::CarSpawnRequest request;
  request.model = model;
  request.order = game::traffic::halt_order;
  request.heading = heading;
  request.position = at;
  request.kept = 1;
  request.mode = game::traffic::mode_placed;
  return game::traffic::queue_and_spawn(state, std::move(request));
}

inline FocusItem walker(Vec3 at, Vec3 velocity = {}) {
  FocusItem item;
  item.position = at;
  item.velocity = velocity;
  return item;
}

inline FocusItem driver(Vec3 car_at, Vec3 velocity, float half_length = 2.2f, float half_width = 0.9f) {
  FocusItem item;
  item.in_car = 1;
  item.car_position = car_at;
  item.car_motion = velocity;
  item.car_half_length = half_length;
  item.car_half_width = half_width;
  item.position = car_at;
  item.velocity = velocity;
  return item;
}

// Sets an environment variable for the life of the object and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace brenvik::sim::test
