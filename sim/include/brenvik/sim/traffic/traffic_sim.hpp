#pragma once
// The traffic of one simulation bubble as the simulation drives it: the game's traffic state,
// the cars parked from the disc, the car models already asked of the bubble's asset host, the
// events of the last tick, the report timers and the two report switches; and its set-up from
// the disc.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/sim/riders/riders.hpp"
#include "brenvik/sim/traffic/report_clock.hpp"

namespace brenvik::assets {
struct AssetFs;
struct CarGrid;
}  // namespace brenvik::assets

namespace brenvik::sim {

using game::Vec3;
using game::CarId;

// Parked-car states.
inline constexpr std::uint32_t parked_waiting = 0;  // not placed
inline constexpr std::uint32_t parked_placed = 1;   // its car exists or waits in the spawn queue
inline constexpr std::uint32_t parked_gone = 2;     // its car went while a player was near

// One car placed from "traffic/carclusters.bin".
struct ParkedCar {
  std::string model;  // lower case, as the record gives it
  std::uint32_t state = parked_waiting;
  CarId car{};        // meaningful while placed
  Vec3 position{};    // frame metres
  float heading = 0;  // the record's, unscaled
  std::uint32_t entity = 0;
};

struct TrafficSim {
  game::traffic::TrafficState traffic;
  std::vector<game::traffic::TrafficEvent> events;  // of the last tick that had players
  std::vector<ParkedCar> parked_cars;
  MonotonicInstant report_timer;  // start of the statistics line's 5 s period
  MonotonicInstant debug_timer;   // start of the per-car lines' own 5 s period
  std::unordered_set<std::string> requested_models;
  std::shared_ptr<const assets::CarTable> cars_csv;
  std::optional<Riders> riders;  // kept for the life of the record; they fill the traffic's rider settings
  std::uint64_t models_added = 0;
  float parked_timer = 0;  // simulated seconds until the next parked-car pass
  double step_seconds = 0;  // the traffic steps' time within the ticks, added up (the rest is the tick's own)
  bool profile = false;    // statistics line every 5 s
  bool debug = false;      // per-car lines every 5 s
};

inline constexpr std::uint64_t default_traffic_seed = 24301;

// BRENVIK_TRAFFIC_SEED's text: decimal digits with an optional single leading '+' that fit in
// 64 bits; anything else, and an absent or non-Unicode variable, gives 24301.
std::uint64_t parse_traffic_seed(std::optional<std::string_view> text);

// The names of the disc's car models: each "cars/<name>.bnt" of the disc's EE index, then each
// of the mods' EE overrides of that form the disc does not hold.
std::unordered_set<std::string> disc_car_model_names(const assets::AssetFs& fs);

// The car model of every 2 x 2 entries of the 72 x 44 name table from the car grid: one of the
// cell's cluster models that the disc holds and the car table lists (ASCII case folded), drawn
// by a generator of its own seeded with `seed`; none outside the grid or without such a model,
// without drawing.
game::traffic::CarNameGrid grid_models(const assets::CarGrid& grid, const std::unordered_set<std::string>& model_names,
                                       std::span<const assets::CarRow> rows, std::uint64_t seed);

// Builds a bubble's traffic from the disc: the road graph given (the bubble's region's) or the
// whole network's shared one, the car grid and table, the parked cars, the seed and switches
// read from the environment. The first failure (network, graph, car grid, car table) is returned
// as it came; a missing or broken car-cluster file is logged and leaves no parked cars.
core::Result<TrafficSim> sim_traffic_setup(const assets::AssetFs& fs, const game::traffic::TrafficSettings& config,
                                           float view_distance,
                                           std::shared_ptr<const game::traffic::RoadGraph> road_graph,
                                           const MonotonicClock& clock = steady_clock());

// The traffic's rider settings of the riders' file and bicycle.
game::traffic::RiderSettings rider_settings(const Riders& riders);

// The file names of a car table's rows, ASCII letters folded, hashed once so that matching
// many records against a large table costs one lookup per record, not one pass over the rows.
class CarFileNames {
 public:
  explicit CarFileNames(std::span<const assets::CarRow> rows);
  // True when `name` equals the file name of a row, ASCII letters folded.
  bool contains(std::string_view name) const;

 private:
  std::unordered_set<std::string> folded_;
};

}  // namespace brenvik::sim
