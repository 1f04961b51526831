/*
 * Loads the riders' settings and the bicycle model they name. read_riders runs the chain of
 * reading, parsing, checking the model name and importing the glTF file, and stops at the first
 * error. load_riders wraps it so that riders remain optional: a failure costs a warning, not the
 * whole load.
 */
#include "brenvik/sim/riders/riders.hpp"

#include "brenvik/assets/bicycle/bicycle_model.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::sim {
namespace {

const core::log::Logger& riders_log() {
  static const core::log::Logger logger("brenvik_sim::riders");
  return logger;
}

core::Result<void> read(core::ron::Parser& p, RiderConfig& config) {
  return core::ron::read_record(p, "RiderConfig",
                                {core::ron::field("count", config.count), core::ron::field("speed", config.speed),
                                 core::ron::field("model", config.model), core::ron::field("gear", config.gear)});
}

// Dots, slashes and capitals are left out, so "a/b", "Bike" and "bike.glb" are all refused.
bool model_char_ok(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

core::Result<Riders> read_riders(const assets::AssetFs& fs) {
  const auto text = BRENVIK_TRY(assets::read_patched_file(fs, riders_path));
  // The parser gets a view into the bytes of text, so text has to live until the parse is done.
  RiderConfig config = BRENVIK_TRY_CTX(
      parse_rider_config(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())),
      std::string(riders_path));
  // The name becomes a path inside the archive: only a plain file name may.
  if (!rider_model_name_ok(config.model))
    return core::fail("{}: model name {} is not 1 to 64 of a-z, 0-9, '_' and '-'", riders_path,
                      core::quote(core::decode_utf8_lossy(config.model)));
  const std::string model_path = fmt::format("riders/{}.glb", config.model);
  const auto bytes = BRENVIK_TRY(assets::read_patched_file(fs, model_path));
  auto bicycle = BRENVIK_TRY_CTX(assets::import_gltf_bicycle(bytes), model_path);
  // The config is moved only here, after its model name has been used for the check and the path.
  return Riders{std::move(config), std::make_shared<const assets::BicycleModel>(std::move(bicycle))};
}

}  // namespace

RiderConfig default_rider_config() { return RiderConfig{}; }

core::Result<RiderConfig> parse_rider_config(std::string_view text) {
  core::ron::Parser p(text, core::ron::Options{});
  BRENVIK_CHECK(p.read_header());
  // The record is read over the defaults, into the same object.
  RiderConfig config = default_rider_config();
  BRENVIK_CHECK(read(p, config));
  BRENVIK_CHECK(p.finish());
  return config;
}

bool rider_model_name_ok(std::string_view name) {
  // A name of 64 characters passes and one of 65 does not.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!model_char_ok(c)) return false;
  return true;
}

std::optional<Riders> load_riders(const assets::AssetFs& fs) {
  // A file that does not exist is a normal case and gives nullopt without a log line; a file that
  // exists but cannot be used is logged below.
  if (!assets::asset_exists(fs, riders_path)) return std::nullopt;
  auto riders = read_riders(fs);
  if (!riders) {
    riders_log().warn("riders: {:#}", riders.error());
    return std::nullopt;
  }
  const RiderConfig& c = riders->config;
  riders_log().info("riders: up to {} on {} (wheels {:.2f} m, wheelbase {:.2f} m, {:.0f}\u2013{:.0f} km/h)", c.count,
                    c.model, riders->bicycle->wheel_radius, riders->bicycle->wheelbase, c.speed.first,
                    c.speed.second);
  return std::move(*riders);
}

}  // namespace brenvik::sim
