#pragma once
// The pedestrian models of a bubble's population: the built-in look table of the 24 pedestrian
// models, the model entries, and the choice of a model for a place from the civilian grid.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/peds/population/civilian_grid.hpp"

namespace brenvik::game {

// Bits of `look`: 0x1000 man, 0x2000 woman, 0x4 and 0x8 two speaker groups; the rest is carried.
struct PedLook {
  std::string_view name;
  std::uint32_t look = 0;
};
// The 13 men, then the 11 women.
extern const std::array<PedLook, 24> ped_look_table;

struct PedModel {
  std::string path;  // lower case, e.g. "cast/ped_male_01.bnt"
  std::uint32_t look = 0;
  bool woman = false;
  std::uint8_t health = 0;  // starting health; 0 means 1
  std::uint8_t flags = 0;   // bit 2: a hit on the head kills; bit 3: a recovery delay of 1 s
  bool operator==(const PedModel&) const = default;
};

// The models whose path has a built-in look, with the paths they were found for: the choice of
// a model asks it at every spawn, and the paths seldom change.
struct BuiltInModels {
  std::vector<std::string> paths;     // every model's path then
  std::vector<std::size_t> indices;  // ascending
};

struct PedPopulation {
  std::optional<std::size_t> last_model;
  std::vector<PedModel> models;
  BuiltInModels built_in;  // kept by choose_ped_model
  std::vector<std::string> wanted;     // model paths to have loaded
  std::vector<std::string> requested;  // lower-cased model names that spawn requests named
  std::optional<CivilianGrid> civilian_grid;
  std::optional<std::string> zone_model;
};

// The look of a built-in model: every leading "cast/" and trailing ".bnt" cut (case-sensitive),
// the rest lowered and matched against the table.
std::optional<std::uint32_t> ped_look_of(std::string_view path);
// The entry for a model path: the path lowered; the table's look, else 0x2001 for a path holding
// "female" and 0x1001 otherwise; health 1 and flags 0x27.
PedModel ped_model_entry(std::string_view path);

// The first model whose stored path equals the lowered name.
std::optional<std::size_t> ped_model_find(const PedPopulation& population, std::string_view name);
// The index of the model's path, appending the entry when it is new.
std::size_t ped_model_add(PedPopulation& population, PedModel model);

// The model for a new pedestrian at a position (metres), avoiding the last one given; one
// generator draw when there is any model.
std::optional<std::size_t> choose_ped_model(PedPopulation& population, float x, float y, float z,
                                            core::XorShift64Star& rng);
// The growing of `wanted` that wanted_ped_models does, without the list.
void grow_wanted_ped_models(PedPopulation& population, float x, float y, float z, core::XorShift64Star& rng);
// Whether `wanted` can grow no more (12 paths from the grid, or the built-in ones without a
// grid): wanted_ped_models then draws nothing and answers the same list at every position.
bool wanted_ped_models_full(const PedPopulation& population);
// The model paths to have loaded around one focus position: `wanted` (grown from the grid cells
// around the position up to 12 paths, or the 24 built-in paths without a grid), the requested
// names and the zone model.
std::vector<std::string> wanted_ped_models(PedPopulation& population, float x, float y, float z,
                                           core::XorShift64Star& rng);

}  // namespace brenvik::game
