/*
 * Loads car models by name, turns them into the form the simulation drives, and caches the
 * results. A name must pass car_model_name_allowed before the cache builds a path from it. Loading
 * and setup report failures as errors, which the cache stores as text beside the successful
 * entries.
 */
#include "brenvik/sim/vehicle_setup/car_models.hpp"

#include <algorithm>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/gim/gim.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/vehicle/car/model_keys.hpp"

namespace brenvik::sim {
namespace {

bool same_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::ascii_lowercase(a) == core::ascii_lowercase(b);
}

std::string model_path(std::string_view lower_name) { return fmt::format("cars/{}.bnt", lower_name); }

}  // namespace

core::Result<assets::BntModel> load_car_model(const assets::AssetFs& fs, std::string_view name, MarkDriveSide mark) {
  const std::string lower = core::ascii_lowercase(name);
  const std::string path = model_path(lower);
  auto bytes = assets::read_patched_file(fs, path);
  if (!bytes) return std::unexpected(std::move(bytes.error().context(path)));
  auto model = assets::parse_bnt_model(*bytes);
  if (!model) return model;
  // The callback is optional; it gets the parsed model, which it may change, and the lower-case
  // name.
  if (mark) mark(*model, lower);
  return model;
}

std::uint32_t model_texture_max(const assets::BntModel& model) {
  // Starts at 1, so a model without textures still has one variant. The largest count decides, not
  // the sum: textures with 1, 4 and 2 variants give 4.
  std::uint32_t most = 1;
  for (const auto& texture : model.textures)
    most = std::max(most, static_cast<std::uint32_t>(assets::gim_variants(texture.gim).size()));
  return most;
}

core::Result<game::TrafficModel> setup_sim_vehicle(std::span<const assets::CarRow> rows, std::string_view name,
                                                   const assets::BntModel& model) {
  // The car table is checked before the model's shape, so an unlisted name fails with that message
  // whatever the model holds.
  const auto row = std::ranges::find_if(rows, [&](const assets::CarRow& r) { return same_ascii_case(r.file, name); });
  if (row == rows.end()) return core::fail("{} is not in cars.csv", name);
  const std::string path = model_path(core::ascii_lowercase(name));
  const auto shape = game::vehicle_from_model(model);
  if (!shape) return core::fail("{} has no model", path);
  game::VehicleParams params = game::vehicle_drivetrain(*row, *shape);
  return game::car_row_keys(*row, std::move(params), model_texture_max(model));
}

bool car_model_name_allowed(std::string_view name, std::span<const assets::CarRow> rows,
                            std::span<const std::string> mod_vehicles) {
  if (name.empty()) return false;
  const std::string lower = core::ascii_lowercase(name);
  // The name becomes part of a file path, so slashes and dots are refused. Capitals pass because
  // the check runs on the folded name.
  const bool characters =
      std::ranges::all_of(lower, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
  if (!characters) return false;
  return std::ranges::any_of(rows, [&](const assets::CarRow& r) { return same_ascii_case(r.file, lower); }) ||
         std::ranges::any_of(mod_vehicles, [&](const std::string& v) { return same_ascii_case(v, lower); });
}

CarModelCache::CarModelCache(const assets::AssetFs& fs, std::vector<assets::CarRow> rows,
                             std::vector<std::string> mod_vehicles, MarkDriveSide mark, std::size_t capacity)
    : fs_(fs),
      rows_(std::move(rows)),
      mod_vehicles_(std::move(mod_vehicles)),
      mark_(mark),
      capacity_(std::max<std::size_t>(capacity, 1)),
      refused_(std::string("not a car model name")) {}

const CarModelCache::Entry& CarModelCache::model(std::string_view name) {
  // Refused names share one entry and are not stored, so they cannot push real models out.
  if (!car_model_name_allowed(name, rows_, mod_vehicles_)) return refused_;
  const std::string lower = core::ascii_lowercase(name);
  // A hit leaves order_ unchanged, so the oldest insertion goes first, however recently it was
  // used: with room for two, asking for a, b, a, c drops a.
  if (const auto found = entries_.find(lower); found != entries_.end()) return found->second;
  Entry entry = std::string();
  auto loaded = load_car_model(fs_, lower, mark_);
  if (!loaded) {
    // Failures are cached too, so a broken model is not loaded again until its entry is evicted.
    entry = loaded.error().full();
  } else if (auto set_up = setup_sim_vehicle(rows_, lower, *loaded); set_up) {
    entry = std::move(*set_up);
  } else {
    entry = set_up.error().full();
  }
  if (entries_.size() >= capacity_) {
    // entries_ and order_ hold the same keys and must change together. References returned earlier
    // for the evicted model end here.
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(lower);
  return entries_.emplace(lower, std::move(entry)).first->second;
}

core::Result<std::uint32_t> CarModelCache::paint_variants(std::string_view name) const {
  if (!car_model_name_allowed(name, rows_, mod_vehicles_)) return core::fail("{} is not a car model name", name);
  // Loads the model anew on each call and leaves the cache untouched.
  auto loaded = load_car_model(fs_, name, mark_);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return model_texture_max(*loaded);
}

}  // namespace brenvik::sim
