/*
 * Builds the starting state of the traffic simulation from the asset files and a few environment
 * variables. sim_traffic_setup loads the road graph, the car grid and the car table, then derives
 * from them the parked cars and a grid of model names. One seed drives both the choice of names
 * and the new traffic state. A failure in the required files ends the setup with an error, while
 * an unreadable parked car list leaves that list empty.
 */
#include <array>
#include <chrono>

#include "brenvik/assets/bicycle/bicycle_model.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/assets/traffic/car_grid.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/traffic/graph/build.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "traffic_log.hpp"

namespace brenvik::sim {

const core::log::Logger& traffic_log() {
  // Built on the first call and shared by all later ones.
  static const core::log::Logger logger("brenvik_sim::traffic");
  return logger;
}

std::uint64_t parse_traffic_seed(std::optional<std::string_view> text) {
  if (!text) return default_traffic_seed;
  // Text that does not parse as a 64-bit number gives the default seed, just as absent text does.
  auto seed = core::parse_u64_checked(*text, std::numeric_limits<std::uint64_t>::max());
  return seed ? *seed : default_traffic_seed;
}

// Names are folded to ASCII lower case here and again in contains, so lookups ignore case. Both
// sides must fold the same way.
CarFileNames::CarFileNames(std::span<const assets::CarRow> rows) {
  folded_.reserve(rows.size());
  for (const assets::CarRow& row : rows) folded_.insert(core::ascii_lowercase(row.file));
}

bool CarFileNames::contains(std::string_view name) const { return folded_.contains(core::ascii_lowercase(name)); }

game::traffic::RiderSettings rider_settings(const Riders& riders) {
  const RiderConfig& c = riders.config;
  game::traffic::RiderSettings settings;
  settings.model = c.model;
  settings.count = c.count;
  settings.speed_low = c.speed.first;
  settings.speed_high = c.speed.second;
  // The loaded bicycle's own measurements win; the tuning values stand in for them when there is
  // no bicycle. The half length comes from the tuning in either case.
  settings.wheel_radius = riders.bicycle ? riders.bicycle->wheel_radius : c.tuning[0];
  settings.wheelbase = riders.bicycle ? riders.bicycle->wheelbase : c.tuning[1];
  settings.half_length = c.tuning[2];
  settings.gear_ratio = c.gear;
  return settings;
}

namespace {

constexpr std::string_view car_prefix = "cars/";
constexpr std::string_view car_suffix = ".bnt";

void add_car_model_name(std::unordered_set<std::string>& names, std::string_view path) {
  if (path.size() < car_prefix.size() + car_suffix.size() || !path.starts_with(car_prefix) ||
      !path.ends_with(car_suffix))
    return;
  // What remains between prefix and suffix is the name, in the path's own case: "cars/abc.bnt" has
  // 12 characters, and 12 - 5 - 4 leaves the 3 of "abc".
  names.emplace(path.substr(car_prefix.size(), path.size() - car_prefix.size() - car_suffix.size()));
}

std::vector<ParkedCar> read_parked_cars(const assets::AssetFs& fs, const CarFileNames& car_files) {
  // The lambda gives BRENVIK_TRY a function of its own to return from, so a read or parse error
  // ends up in clusters and not in the caller.
  auto clusters = [&]() -> core::Result<assets::CarClusters> {
    const auto bytes = BRENVIK_TRY(assets::read_patched_file(fs, "traffic/carclusters.bin"));
    return assets::parse_car_clusters(bytes);
  }();
  std::vector<ParkedCar> cars;
  if (!clusters) {
    traffic_log().warn("traffic/carclusters.bin: {}", clusters.error().full());
    return cars;
  }
  for (const assets::CarCluster& record : *clusters) {
    // The same filter and order as in move_parked_cars, which pairs these cars with the world's
    // records by position in the list. A change to one needs the same change in the other.
    if (!car_files.contains(record.name)) continue;
    ParkedCar car;
    car.model = record.name;
    // Centimetres to metres: 250 becomes 2.5.
    car.position = {record.x * 0.01f, record.y * 0.01f, record.z * 0.01f};
    car.heading = record.value1;
    car.entity = record.value3;
    cars.push_back(std::move(car));
  }
  return cars;
}

// Any value that is not absent counts, whatever it says, so setting a switch to 0 still turns it
// on.
bool env_present(const char* name) { return core::env_value(name).kind != core::EnvValue::Kind::absent; }

std::uint64_t traffic_seed_from_env() {
  const core::EnvValue value = core::env_value("BRENVIK_TRAFFIC_SEED");
  if (value.kind != core::EnvValue::Kind::text) return default_traffic_seed;
  return parse_traffic_seed(value.text);
}

}  // namespace

std::unordered_set<std::string> disc_car_model_names(const assets::AssetFs& fs) {
  std::unordered_set<std::string> names;
  if (fs.ee.pak)
    for (const auto& [path, entry] : fs.ee.pak->index) add_car_model_name(names, path);
  // An override adds a name when there is no archive or the archive lacks that path; the others
  // were already covered by the first loop.
  if (fs.ee.overrides)
    for (const auto& [path, file] : *fs.ee.overrides)
      if (!fs.ee.pak || assets::pak_lookup(*fs.ee.pak, path) == nullptr) add_car_model_name(names, path);
  return names;
}

game::traffic::CarNameGrid grid_models(const assets::CarGrid& grid, const std::unordered_set<std::string>& model_names,
                                       std::span<const assets::CarRow> rows, std::uint64_t seed) {
  using game::traffic::CarNameGrid;
  CarNameGrid table;
  table.cells.resize(static_cast<std::size_t>(CarNameGrid::rows) * CarNameGrid::columns);
  core::XorShift64Star rng = core::XorShift64Star::seeded(seed);
  const CarFileNames car_files(rows);
  // The usable models of each cluster number, collected once: a cell names one of 256 clusters,
  // so a grid of chained clusters costs 256 collections at most, not one per entry.
  std::array<std::optional<std::vector<std::string>>, 256> kept_by_cluster;
  std::vector<std::string> collected;
  auto kept_of = [&](std::uint8_t cluster) -> const std::vector<std::string>& {
    std::optional<std::vector<std::string>>& kept = kept_by_cluster[cluster];
    // An empty optional means not collected yet, whereas an empty list means that the cluster has
    // no usable model. The distinction keeps barren clusters from being collected again.
    if (!kept) {
      collected.clear();
      assets::collect_cluster_car_models(grid, cluster, 0, collected);
      kept.emplace();
      for (std::string& name : collected)
        if (model_names.contains(name) && car_files.contains(name)) kept->push_back(std::move(name));
    }
    return *kept;
  };
  // Each grid cell covers two by two table cells: r = 5, c = 7 with a width of 100 reads cell 2 *
  // 100 + 3 = 203. The four draw separately and may get different models. Skipped cells draw
  // nothing, so changing the loop order or the skips changes what a given seed produces.
  for (std::uint64_t r = 0; r < CarNameGrid::rows; ++r)
    for (std::uint64_t c = 0; c < CarNameGrid::columns; ++c) {
      if (c / 2 >= grid.width || r / 2 >= grid.height) continue;
      const std::uint64_t cell = (r / 2) * grid.width + c / 2;
      // Guards against a cell list shorter than the stated width and height.
      if (cell >= grid.cells.size()) continue;
      const std::vector<std::string>& kept = kept_of(grid.cells[cell].cluster);
      // The draw below needs at least one name; the table cell keeps its default value otherwise.
      if (kept.empty()) continue;
      table.cells[r * CarNameGrid::columns + c] = kept[rng.index_below(static_cast<std::uint32_t>(kept.size()))];
    }
  return table;
}

core::Result<TrafficSim> sim_traffic_setup(const assets::AssetFs& fs, const game::traffic::TrafficSettings& config,
                                           float view_distance,
                                           std::shared_ptr<const game::traffic::RoadGraph> road_graph,
                                           const MonotonicClock& clock) {
  const MonotonicInstant start = clock.now();
  // A graph passed by the caller is used as it is; a null one is fetched here.
  if (!road_graph) road_graph = BRENVIK_TRY(game::traffic::memo_road_graph(fs));
  const auto grid_bytes = BRENVIK_TRY(assets::read_patched_file(fs, "cars/grid/cargrid.txt"));
  const assets::CarGrid car_grid = BRENVIK_TRY(assets::parse_cargrid(grid_bytes));
  const auto table_bytes = BRENVIK_TRY(assets::read_patched_file(fs, "cars/cars.csv"));
  auto cars_csv = std::make_shared<const assets::CarTable>(BRENVIK_TRY(assets::parse_cars_csv(table_bytes)));
  const std::unordered_set<std::string> model_names = disc_car_model_names(fs);

  TrafficSim sim;
  sim.parked_cars = read_parked_cars(fs, CarFileNames(*cars_csv));
  const std::uint64_t seed = traffic_seed_from_env();
  game::traffic::CarNameGrid names = grid_models(car_grid, model_names, *cars_csv, seed);
  // Counted now because the graph is moved away on the next line, and the log needs the number.
  const std::size_t segments = road_graph->segments.size();
  sim.traffic = game::traffic::new_traffic_state(config, std::move(road_graph), std::move(names), view_distance, seed);
  sim.riders = load_riders(fs);
  if (sim.riders) sim.traffic.rider_settings = rider_settings(*sim.riders);
  if (traffic_log().enabled(core::log::Level::info)) {
    const auto ms = std::chrono::duration<double, std::milli>(clock.now() - start).count();
    traffic_log().info("traffic: {} lane and junction segments, {} cars.csv rows in {:.0f} ms", segments,
                       cars_csv->size(), ms);
  }
  // Moved last, since the parked cars, the name grid and the log line above still read the table.
  sim.cars_csv = std::move(cars_csv);
  // Both report timers start from the same instant, so the first reports come one full period
  // after the setup.
  sim.report_timer = clock.now();
  sim.debug_timer = sim.report_timer;
  sim.profile = env_present("BRENVIK_PROFILE") || env_present("BRENVIK_AUTODRIVE");
  sim.debug = env_present("BRENVIK_TRAFFIC_DEBUG");
  return sim;
}

}  // namespace brenvik::sim
