#pragma once
// The car pack build: a downloaded GTA V car pack becomes the vehicle mod gta5-realistic-cars in
// the mods folder. The pack's models and handling data are read, the game's own cars measured on
// the disc, one job per planned car run on a worker pool, the manifest and grid patch written,
// and the finished build folder swapped into place.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/core/error.hpp"
#include "brenvik/gta5/pack/build_log.hpp"

namespace brenvik::gta5 {

enum class HandlingChoice : std::uint8_t { EveryCar = 0, ExtraCars = 1, NoCar = 2 };

struct CarPackRequest {
  std::filesystem::path pack_folder;
  std::optional<std::filesystem::path> gta_data_folder;
  std::optional<std::filesystem::path> handling_csv;
  HandlingChoice gta_handling = HandlingChoice::EveryCar;
};

struct CarPackOutcome {
  std::filesystem::path mod_folder;
  std::uint64_t converted = 0;
  std::uint64_t failed = 0;
};

core::Result<CarPackOutcome> build_car_pack_mod(const CarPackRequest& request, const assets::Disc& disc,
                                                const std::filesystem::path& mods_folder, BuildLog& log);

// Game car id to the middle of its model along the length (glTF z) axis.
using GameCarCentres = std::map<std::string, float>;

// The middle of a game car model file's meshes along z, through its glTF export read back;
// "no geometry" when no main-level mesh has a primitive.
core::Result<float> game_car_centre(std::span<const std::uint8_t> bnt_file);

// Every replacement row's game car that the disc holds and that can be measured.
GameCarCentres measure_game_cars(const assets::Disc& disc);

// The car jobs' pool size on a machine with that many logical processors: at most 8.
unsigned car_pack_pool_threads(unsigned processors);

}  // namespace brenvik::gta5
