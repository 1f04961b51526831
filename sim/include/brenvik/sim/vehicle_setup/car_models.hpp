#pragma once
// The car models of the simulation: loading a car model by name, counting its paint variants,
// and the set-up that turns the model and its car table row into the traffic's model record.
// Names come from mods and clients: a name reaches the file system only when it passes the
// model-name rule, and the per-name cache holds a bounded number of entries.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/assets/cars_csv/car_table.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/game/traffic/mod/traffic_model.hpp"

namespace brenvik::assets {
struct AssetFs;
}

namespace brenvik::sim {

// Sets a loaded model's left-hand-drive state from the configured drive side and the models
// the mods built for left-hand drive; the name is lower case. The caller passes the drive side
// it holds (the mods' one in the server).
using MarkDriveSide = void (*)(assets::BntModel& model, std::string_view lower_name);

// Reads "cars/<lower-cased name>.bnt" (mod overrides apply), parses it and marks its drive side.
core::Result<assets::BntModel> load_car_model(const assets::AssetFs& fs, std::string_view name, MarkDriveSide mark);

// The largest number of paint variants among the model's textures; 1 without textures.
std::uint32_t model_texture_max(const assets::BntModel& model);

// The traffic model of a loaded model and its row (found by name without regard to case).
core::Result<game::TrafficModel> setup_sim_vehicle(std::span<const assets::CarRow> rows, std::string_view name,
                                                   const assets::BntModel& model);

// A car model name may become a path only when it is one of the car table's models or a mod's
// vehicle (compared without ASCII case) and, lower-cased, has only the characters [a-z0-9_].
bool car_model_name_allowed(std::string_view name, std::span<const assets::CarRow> rows,
                            std::span<const std::string> mod_vehicles);

// Per model name, the traffic model or the text of the error that its set-up gave. Names that
// fail the model-name rule are answered without a cache entry; at most `capacity` names are
// kept, the oldest dropped first. A further call may drop the entry a returned reference points
// to: copy what is needed before asking for another name.
class CarModelCache {
 public:
  using Entry = std::variant<game::TrafficModel, std::string>;

  CarModelCache(const assets::AssetFs& fs, std::vector<assets::CarRow> rows, std::vector<std::string> mod_vehicles,
                MarkDriveSide mark, std::size_t capacity = 256);

  const Entry& model(std::string_view name);
  // The model's paint variant count, or the load error; not cached.
  core::Result<std::uint32_t> paint_variants(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  const assets::AssetFs& fs_;
  std::vector<assets::CarRow> rows_;
  std::vector<std::string> mod_vehicles_;
  MarkDriveSide mark_;
  std::size_t capacity_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::deque<std::string> order_;
  Entry refused_;
};

}  // namespace brenvik::sim
