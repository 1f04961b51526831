#include "brenvik/game/peds/population/ped_models.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "brenvik/core/num.hpp"

namespace brenvik::game {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

// Whether the text lowered equals `lower` (already lower case), without building the lowered
// copy. From the back: the built-in names share their front and differ in the number.
bool lowered_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = text.size(); i-- > 0;)
    if (ascii_lower(text[i]) != lower[i]) return false;
  return true;
}

std::string cast_path(std::string_view name) { return "cast/" + std::string(name) + ".bnt"; }

// Whether `path` is cast_path(name), without building it.
bool is_cast_path(std::string_view path, std::string_view name) {
  constexpr std::string_view front = "cast/", back = ".bnt";
  return path.size() == front.size() + name.size() + back.size() && path.starts_with(front) &&
         path.ends_with(back) && path.substr(front.size(), name.size()) == name;
}

// Cell (0, 0) of the civilian grid begins at x = -4500 m, z = -2250 m; cells are 250 m.
constexpr float grid_offset_x = 4500.0f, grid_offset_z = 2250.0f, grid_cell = 250.0f;

// The grid cell of a position, clamped into the grid (to 0 when it has no columns or rows).
std::uint64_t grid_axis(float value, float offset, std::uint64_t size) {
  const auto cell = core::saturate_cast<std::uint64_t>(std::floor((value + offset) / grid_cell));
  return size == 0 ? 0 : std::min(cell, size - 1);
}

struct GridCell {
  std::uint64_t x = 0, z = 0;
};

// The model names of the group that the cell names, when the cell lies in the grid and its group
// has names.
const std::vector<std::string>* group_names(const CivilianGrid& grid, GridCell cell) {
  std::uint64_t index = 0;
  if (__builtin_mul_overflow(cell.z, grid.width, &index) || __builtin_add_overflow(index, cell.x, &index)) return nullptr;
  if (index >= grid.cells.size()) return nullptr;
  for (const auto& group : grid.groups)
    if (group.number == grid.cells[index]) return group.names.empty() ? nullptr : &group.names;
  return nullptr;
}

}  // namespace

const std::array<PedLook, 24> ped_look_table = {{
    {"ped_male_01", 0x15091},   {"ped_male_02", 0x15011},   {"ped_male_03", 0x19094},
    {"ped_male_04", 0x19091},   {"ped_male_05", 0x15094},   {"ped_male_06", 0x15091},
    {"ped_male_07", 0x35028},   {"ped_male_08", 0x19098},   {"ped_male_09", 0x15091},
    {"ped_male_10", 0x15012},   {"ped_male_11", 0x35062},   {"ped_male_12", 0x35064},
    {"ped_male_13", 0x35028},   {"ped_female_01", 0x36061}, {"ped_female_02", 0x36061},
    {"ped_female_03", 0x16094}, {"ped_female_04", 0x12012}, {"ped_female_05", 0x16024},
    {"ped_female_06", 0x12018}, {"ped_female_10", 0x1A091}, {"ped_female_11", 0x1A092},
    {"ped_female_12", 0x16051}, {"ped_female_14", 0x16028}, {"ped_female_30", 0x32061},
}};

std::optional<std::uint32_t> ped_look_of(std::string_view path) {
  while (path.starts_with("cast/")) path.remove_prefix(5);
  while (path.ends_with(".bnt")) path.remove_suffix(4);
  // A new model is chosen among the built-in ones, so this is asked per spawn: no lowered copy.
  for (const auto& row : ped_look_table)
    if (lowered_equals(path, row.name)) return row.look;
  return std::nullopt;
}

PedModel ped_model_entry(std::string_view path) {
  PedModel model;
  model.path = ascii_lower(path);
  const auto look = ped_look_of(model.path);
  model.look = look ? *look : model.path.find("female") != std::string::npos ? 0x2001 : 0x1001;
  model.woman = (model.look & 0x2000) != 0;
  model.health = 1;
  model.flags = 0x27;
  return model;
}

std::optional<std::size_t> ped_model_find(const PedPopulation& population, std::string_view name) {
  const std::string lowered = ascii_lower(name);
  for (std::size_t i = 0; i < population.models.size(); ++i)
    if (population.models[i].path == lowered) return i;
  return std::nullopt;
}

std::size_t ped_model_add(PedPopulation& population, PedModel model) {
  if (const auto found = ped_model_find(population, model.path)) return *found;
  population.models.push_back(std::move(model));
  return population.models.size() - 1;
}

std::optional<std::size_t> choose_ped_model(PedPopulation& population, float x, float, float z,
                                            core::XorShift64Star& rng) {
  const auto& models = population.models;
  if (models.empty()) return std::nullopt;
  std::vector<std::size_t> candidates;
  candidates.reserve(models.size());
  if (population.civilian_grid) {
    const auto& grid = *population.civilian_grid;
    const GridCell cell{grid_axis(x, grid_offset_x, grid.width), grid_axis(z, grid_offset_z, grid.height)};
    if (const auto* names = group_names(grid, cell))
      for (const auto& name : *names)
        if (const auto found = ped_model_find(population, cast_path(name))) candidates.push_back(*found);
  }
  if (candidates.empty()) {
    BuiltInModels& known = population.built_in;
    const bool same = known.paths.size() == models.size() &&
                      std::equal(models.begin(), models.end(), known.paths.begin(),
                                 [](const PedModel& m, const std::string& path) { return m.path == path; });
    if (!same) {
      known.paths.clear();
      known.indices.clear();
      for (std::size_t i = 0; i < models.size(); ++i) {
        known.paths.push_back(models[i].path);
        if (ped_look_of(models[i].path)) known.indices.push_back(i);
      }
    }
    candidates = known.indices;
  }
  if (candidates.empty())
    for (std::size_t i = 0; i < models.size(); ++i) candidates.push_back(i);
  // The last model is left out unless it is all there is.
  if (candidates.size() >= 2 && population.last_model) {
    const std::size_t last = *population.last_model;
    if (std::any_of(candidates.begin(), candidates.end(), [&](std::size_t c) { return c != last; }))
      std::erase(candidates, last);
  }
  const std::size_t chosen = candidates[rng.below(candidates.size())];
  population.last_model = chosen;
  return chosen;
}

namespace {
constexpr std::size_t wanted_from_grid = 12;
}  // namespace

bool wanted_ped_models_full(const PedPopulation& population) {
  return population.civilian_grid ? population.wanted.size() >= wanted_from_grid : !population.wanted.empty();
}

void grow_wanted_ped_models(PedPopulation& population, float x, float, float z, core::XorShift64Star& rng) {
  auto& wanted = population.wanted;
  if (!population.civilian_grid) {
    if (wanted.empty())
      for (const auto& row : ped_look_table) wanted.push_back(cast_path(row.name));
  } else if (wanted.size() < wanted_from_grid) {
    const auto& grid = *population.civilian_grid;
    const std::uint64_t base_x = grid_axis(x, grid_offset_x, grid.width);
    const std::uint64_t base_z = grid_axis(z, grid_offset_z, grid.height);
    // base - 2 + d, raised to 0 and clamped into the grid, without a signed wrap.
    const auto around = [](std::uint64_t base, std::uint64_t d, std::uint64_t size) {
      const std::uint64_t cell = base + d >= 2 ? base + d - 2 : 0;
      return size == 0 ? 0 : std::min(cell, size - 1);
    };
    // The 5 x 5 cells' names looked up once, and the names met already wanted remembered, since
    // a crowd's focus points make these tries every tick while fewer than twelve are wanted.
    std::array<const std::vector<std::string>*, 25> cells{};
    for (std::uint64_t dx = 0; dx < 5; ++dx)
      for (std::uint64_t dz = 0; dz < 5; ++dz)
        cells[dx * 5 + dz] = group_names(grid, {around(base_x, dx, grid.width), around(base_z, dz, grid.height)});
    // The names the cells can give, each list counted once (cells of one group share it): once
    // every one was met, the tries left add nothing, and only their draws count, a name's draw
    // without its reduction (a crowd's every focus point makes all 96 tries every tick).
    std::size_t names_in_reach = 0;
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (cells[i] && std::find(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(i), cells[i]) ==
                          cells.begin() + static_cast<std::ptrdiff_t>(i))
        names_in_reach += cells[i]->size();
    thread_local std::vector<const std::string*> known;
    known.clear();
    for (int attempt = 0; attempt < 96 && wanted.size() < wanted_from_grid; ++attempt) {
      const std::uint64_t dx = rng.below(5), dz = rng.below(5);
      const auto* names = cells[dx * 5 + dz];
      if (!names) continue;
      if (known.size() == names_in_reach) {
        rng.next();
        continue;
      }
      const std::string& name = (*names)[rng.below(names->size())];
      if (std::ranges::find(known, &name) != known.end()) continue;
      known.push_back(&name);
      if (std::ranges::none_of(wanted, [&](const std::string& path) { return is_cast_path(path, name); }))
        wanted.push_back(cast_path(name));
    }
  }
}

std::vector<std::string> wanted_ped_models(PedPopulation& population, float x, float y, float z,
                                           core::XorShift64Star& rng) {
  grow_wanted_ped_models(population, x, y, z, rng);
  std::vector<std::string> out = population.wanted;
  out.insert(out.end(), population.requested.begin(), population.requested.end());
  if (population.zone_model) out.push_back(*population.zone_model);
  return out;
}

}  // namespace brenvik::game
