#pragma once
// Riders: pedestrians on bicycles, set by the optional mod file riders/riders.ron (how many, how
// fast, on which bicycle) with the bicycle's glTF model riders/<model>.glb beside it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {
struct AssetFs;
struct BicycleModel;
}  // namespace brenvik::assets

namespace brenvik::sim {

inline constexpr std::string_view riders_path = "riders/riders.ron";

struct RiderConfig {
  std::uint64_t count = 24;                   // the most riders at one time
  std::pair<float, float> speed{15.0f, 23.0f};  // km/h, low and high
  std::string model = "bicycle";              // the bicycle is riders/<model>.glb
  float gear = 2.6f;
  // Not settable by the file; the third is the half length of a rider in metres.
  std::array<float, 3> tuning{0.34f, 1.1f, 0.9f};
};

RiderConfig default_rider_config();

struct Riders {
  RiderConfig config;
  std::shared_ptr<const assets::BicycleModel> bicycle;
};

// The file's text as one `RiderConfig` record (its name optional); fields left out keep their
// defaults. An unknown or repeated field is an error.
core::Result<RiderConfig> parse_rider_config(std::string_view text);

// Whether a model name may name a file: 1 to 64 of a-z, 0-9, '_' and '-'.
bool rider_model_name_ok(std::string_view name);

// The riders of the file system: none, silently, without riders/riders.ron; none with one warning
// "riders: {}" when the file or its bicycle cannot be read or does not parse.
std::optional<Riders> load_riders(const assets::AssetFs& fs);

}  // namespace brenvik::sim
