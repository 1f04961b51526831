#include "brenvik/game/peds/population/ped_models.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace brenvik::game {
namespace {

TEST(PedModels, TheLookTableHoldsTheMenThenTheWomen) {
  ASSERT_EQ(ped_look_table.size(), 24u);
  EXPECT_EQ(ped_look_table[0].name, "ped_male_01");
  EXPECT_EQ(ped_look_table[12].name, "ped_male_13");
  EXPECT_EQ(ped_look_table[13].name, "ped_female_01");
  EXPECT_EQ(ped_look_table[23].name, "ped_female_30");
  for (std::size_t i = 0; i < ped_look_table.size(); ++i) {
    const bool man = i < 13;
    EXPECT_EQ(ped_look_table[i].name.find(man ? "ped_male_" : "ped_female_"), 0u) << i;
    EXPECT_EQ(ped_look_of(ped_look_table[i].name), ped_look_table[i].look);
  }
  const std::map<std::string_view, std::uint32_t> samples = {
      {"ped_male_07", 0x35028}, {"ped_male_08", 0x19098}, {"ped_female_04", 0x12012},
      {"ped_female_06", 0x12018}, {"ped_female_11", 0x1A092}, {"ped_female_14", 0x16028}};
  for (const auto& [name, look] : samples) EXPECT_EQ(ped_look_of(name), look) << name;
}

TEST(PedModels, LookOfCutsEveryRepetitionOfThePrefixAndSuffix) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> table[] = {
      {"cast/ped_male_01.bnt", 0x15091},
      {"PED_MALE_01", 0x15091},
      {"Ped_Female_14", 0x16028},
      {"ped_male_011", std::nullopt},  // longer, shorter or one letter off matches no name
      {"ped_male_0", std::nullopt},
      {"ped_male_0l", std::nullopt},
      {"cast/cast/ped_female_30.bnt.bnt", 0x32061},
      {"Cast/ped_male_01.bnt", std::nullopt},  // the prefix is cut only in lower case
      {"cast/ped_male_01.BNT", std::nullopt},
      {"cast/ped_male_14.bnt", std::nullopt},
      {"cast/cop10_female.bnt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, look] : table) EXPECT_EQ(ped_look_of(path), look) << path;
}

TEST(PedModels, EntriesLowerThePathAndFallBackOnFemaleInTheName) {
  struct Case {
    std::string_view path;
    PedModel entry;
  };
  const Case table[] = {
      {"CAST/Ped_Female_03.bnt", {"cast/ped_female_03.bnt", 0x16094, true, 1, 0x27}},
      {"cast/ped_male_03.bnt", {"cast/ped_male_03.bnt", 0x19094, false, 1, 0x27}},
      {"cast/ped_female_01.bnt", {"cast/ped_female_01.bnt", 0x36061, true, 1, 0x27}},
      {"cast/COP10_FEMALE.bnt", {"cast/cop10_female.bnt", 0x2001, true, 1, 0x27}},
      {"cast/cop3.bnt", {"cast/cop3.bnt", 0x1001, false, 1, 0x27}},
      {"cast/stranger.bnt", {"cast/stranger.bnt", 0x1001, false, 1, 0x27}},
  };
  for (const auto& c : table) EXPECT_EQ(ped_model_entry(c.path), c.entry) << c.path;
}

TEST(PedModels, FindAndAddMatchTheLoweredPath) {
  PedPopulation population;
  EXPECT_EQ(ped_model_add(population, ped_model_entry("cast/ped_male_01.bnt")), 0u);
  EXPECT_EQ(ped_model_add(population, ped_model_entry("cast/ped_male_02.bnt")), 1u);
  PedModel other = ped_model_entry("cast/ped_male_01.bnt");
  other.health = 9;
  EXPECT_EQ(ped_model_add(population, other), 0u);  // present: the given entry is dropped
  EXPECT_EQ(population.models.size(), 2u);
  EXPECT_EQ(population.models[0].health, 1);
  EXPECT_EQ(ped_model_find(population, "CAST/PED_MALE_02.BNT"), 1u);
  EXPECT_EQ(ped_model_find(population, "cast/ped_male_03.bnt"), std::nullopt);
}

PedPopulation population_of(std::initializer_list<std::string_view> paths) {
  PedPopulation population;
  for (const auto path : paths) ped_model_add(population, ped_model_entry(path));
  return population;
}

// A 2 x 2 grid of 250 m cells from (-4500, -2250): groups 1 (two built-in men, one thrice), 2
// (names no model has), 3 (no names); cell (1, 1) names group 9, which does not exist.
CivilianGrid small_grid() {
  CivilianGrid grid;
  grid.width = grid.height = 2;
  grid.cells = {1, 2, 3, 9};
  grid.groups = {{"one", 1, {"ped_male_01", "ped_male_01", "ped_male_01", "ped_female_03"}},
                 {"two", 2, {"nobody"}},
                 {"three", 3, {}}};
  return grid;
}

TEST(PedModels, ChoiceFollowsTheGroupOfThePositionsCell) {
  auto population = population_of({"cast/cop3.bnt", "cast/ped_female_03.bnt", "cast/ped_male_01.bnt", "cast/x.bnt"});
  population.civilian_grid = small_grid();
  // West of and south of the grid is column and row 0: group 1. Repetition weights the choice.
  std::map<std::size_t, int> counts;
  auto rng = core::XorShift64Star::seeded(48879);
  for (int i = 0; i < 4000; ++i) {
    population.last_model.reset();
    counts[*choose_ped_model(population, -9000.0f, 0.0f, -9000.0f, rng)]++;
  }
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_NEAR(counts[2] / 4000.0, 0.75, 0.03);
  EXPECT_NEAR(counts[1] / 4000.0, 0.25, 0.03);
  // With the last model set, the other is taken every time.
  population.last_model = 2;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(choose_ped_model(population, -4400.0f, 0.0f, -2200.0f, rng), 1u);
    population.last_model = 1;
    EXPECT_EQ(choose_ped_model(population, -4400.0f, 0.0f, -2200.0f, rng), 2u);
  }
}

TEST(PedModels, ChoiceFallsBackToBuiltInModelsThenToAll) {
  struct Case {
    float x, z;  // metres
    std::vector<std::size_t> allowed;
  };
  auto population = population_of({"cast/cop3.bnt", "cast/ped_female_03.bnt", "cast/ped_male_01.bnt", "cast/x.bnt"});
  population.civilian_grid = small_grid();
  // Group 2's names match no model, group 3 has none and group 9 is missing: the built-in two.
  // Beyond the grid: the last column and row (group 9).
  const Case table[] = {{-4000, -2000, {1, 2}}, {-4400, -1900, {1, 2}}, {-4000, -1900, {1, 2}}, {1e9f, 1e9f, {1, 2}}};
  auto rng = core::XorShift64Star::seeded(48879);
  for (const auto& c : table)
    for (int i = 0; i < 20; ++i) {
      const auto chosen = choose_ped_model(population, c.x, 0.0f, c.z, rng);
      ASSERT_TRUE(chosen);
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), *chosen), c.allowed.end()) << c.x;
      EXPECT_EQ(population.last_model, chosen);
    }
  // No built-in model loaded: every model, the cop's and the unknown one included.
  auto strangers = population_of({"cast/cop3.bnt", "cast/x.bnt"});
  std::map<std::size_t, int> seen;
  for (int i = 0; i < 20; ++i) seen[*choose_ped_model(strangers, 0.0f, 0.0f, 0.0f, rng)]++;
  EXPECT_EQ(seen.size(), 2u);
  // The only candidate is given again even when it was the last one.
  auto alone = population_of({"cast/ped_male_01.bnt"});
  alone.last_model = 0;
  EXPECT_EQ(choose_ped_model(alone, 0.0f, 0.0f, 0.0f, rng), 0u);
}

// The built-in models found for one list of models are found again when the list changes: a
// population used before chooses as a fresh one with the same models and generator.
TEST(PedModels, ChoiceSeesModelsAddedAndRenamed) {
  auto used = population_of({"cast/ped_male_01.bnt", "cast/ped_female_03.bnt", "cast/x.bnt"});
  auto rng = core::XorShift64Star::seeded(7);
  for (int i = 0; i < 5; ++i) EXPECT_NE(choose_ped_model(used, 0.0f, 0.0f, 0.0f, rng), 2u);
  const auto same_as_fresh = [&](const char* what) {
    SCOPED_TRACE(what);
    PedPopulation fresh;
    fresh.models = used.models;
    fresh.last_model = used.last_model;
    auto a = core::XorShift64Star::seeded(9), b = a;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(choose_ped_model(used, 0.0f, 0.0f, 0.0f, a), choose_ped_model(fresh, 0.0f, 0.0f, 0.0f, b));
  };
  used.models[2].path = "cast/ped_male_02.bnt";  // now built in
  same_as_fresh("renamed in");
  used.models[0].path = "cast/stranger.bnt";  // no longer built in
  same_as_fresh("renamed out");
  ped_model_add(used, ped_model_entry("cast/ped_female_01.bnt"));
  same_as_fresh("added");
  used.models.erase(used.models.begin() + 1);
  used.last_model.reset();
  same_as_fresh("removed");
}

TEST(PedModels, ChoiceFromNoModelsDrawsNothing) {
  PedPopulation population;
  population.last_model = 3;
  auto rng = core::XorShift64Star::seeded(48879);
  const auto before = rng.state;
  EXPECT_EQ(choose_ped_model(population, 0.0f, 0.0f, 0.0f, rng), std::nullopt);
  EXPECT_EQ(rng.state, before);
  EXPECT_EQ(population.last_model, 3u);
  // One model: one draw.
  population = population_of({"cast/ped_male_01.bnt"});
  EXPECT_EQ(choose_ped_model(population, 0.0f, 0.0f, 0.0f, rng), 0u);
  auto expected = core::XorShift64Star::seeded(48879);
  expected.next();
  EXPECT_EQ(rng.state, expected.state);
}

TEST(PedModels, WantedModelsWithoutAGridAreTheBuiltInOnes) {
  PedPopulation population;
  population.requested = {"cast/ped_male_05.bnt"};
  population.zone_model = "cast/zone.bnt";
  auto rng = core::XorShift64Star::seeded(48879);
  const auto wanted = wanted_ped_models(population, 0.0f, 0.0f, 0.0f, rng);
  ASSERT_EQ(wanted.size(), 26u);
  EXPECT_EQ(wanted[0], "cast/ped_male_01.bnt");
  EXPECT_EQ(wanted[23], "cast/ped_female_30.bnt");
  EXPECT_EQ(wanted[24], "cast/ped_male_05.bnt");
  EXPECT_EQ(wanted[25], "cast/zone.bnt");
  EXPECT_EQ(population.wanted.size(), 24u);
  EXPECT_EQ(rng.state, core::XorShift64Star::seeded(48879).state);
}

TEST(PedModels, WantedModelsFromTheGridStopAtTwelve) {
  CivilianGrid grid;
  grid.width = grid.height = 8;
  grid.cells.assign(64, 1);
  grid.cells[0] = 2;
  CivilianGroup many{"many", 1, {}};
  for (int i = 0; i < 30; ++i) many.names.push_back(fmt::format("Name_{:02}", i));
  grid.groups = {many, {"few", 2, {"lonely"}}};
  PedPopulation population;
  population.civilian_grid = grid;
  auto rng = core::XorShift64Star::seeded(48879);
  const auto wanted = wanted_ped_models(population, -3000.0f, 0.0f, -1000.0f, rng);
  EXPECT_EQ(wanted.size(), 12u);
  for (const auto& path : wanted) {
    EXPECT_EQ(path.find("cast/Name_"), 0u) << path;  // not lowered
    EXPECT_EQ(std::count(wanted.begin(), wanted.end(), path), 1);
  }
  // Full: nothing drawn.
  const auto state = rng.state;
  EXPECT_EQ(wanted_ped_models(population, 0.0f, 0.0f, 0.0f, rng), wanted);
  EXPECT_EQ(rng.state, state);
  // Next to the grid's corner the tries fall in cells 0 to 2 of each axis (cell 0, 0 names group
  // 2); all 96 tries are made, three draws each.
  PedPopulation corner;
  corner.civilian_grid = grid;
  corner.civilian_grid->groups[0].names = {"only"};
  auto expected = rng;
  for (int i = 0; i < 96 * 3; ++i) expected.next();
  auto few = wanted_ped_models(corner, -9000.0f, 0.0f, -9000.0f, rng);
  std::sort(few.begin(), few.end());
  EXPECT_EQ(few, (std::vector<std::string>{"cast/lonely.bnt", "cast/only.bnt"}));
  EXPECT_EQ(rng.state, expected.state);
}

// The growing of the wanted list as the rule reads: 96 tries at most while fewer than twelve,
// each drawing a cell of the 5 x 5 around the position and a name of its group, the path added
// when new.
void plain_grow(PedPopulation& population, float x, float z, core::XorShift64Star& rng) {
  const CivilianGrid& grid = *population.civilian_grid;
  const auto axis = [](float v, float offset, std::uint64_t size) {
    const double cell = std::floor((static_cast<double>(v) + offset) / 250.0);
    const std::uint64_t c = cell <= 0 ? 0 : static_cast<std::uint64_t>(cell);
    return size == 0 ? 0 : std::min(c, size - 1);
  };
  const std::uint64_t bx = axis(x, 4500, grid.width), bz = axis(z, 2250, grid.height);
  const auto around = [](std::uint64_t base, std::uint64_t d, std::uint64_t size) {
    const std::uint64_t cell = base + d >= 2 ? base + d - 2 : 0;
    return size == 0 ? 0 : std::min(cell, size - 1);
  };
  for (int attempt = 0; attempt < 96 && population.wanted.size() < 12; ++attempt) {
    const std::uint64_t dx = rng.below(5), dz = rng.below(5);
    const std::uint64_t index = around(bz, dz, grid.height) * grid.width + around(bx, dx, grid.width);
    const std::vector<std::string>* names = nullptr;
    for (const CivilianGroup& group : grid.groups)
      if (index < grid.cells.size() && group.number == grid.cells[index]) {
        names = group.names.empty() ? nullptr : &group.names;
        break;
      }
    if (!names) continue;
    const std::string path = "cast/" + (*names)[rng.below(names->size())] + ".bnt";
    if (std::find(population.wanted.begin(), population.wanted.end(), path) == population.wanted.end())
      population.wanted.push_back(path);
  }
}

TEST(PedModels, WantedModelsGrowAsThePlainTries) {
  core::XorShift64Star layout = core::XorShift64Star::seeded(5150);
  for (int round = 0; round < 40; ++round) {
    CivilianGrid grid;
    grid.width = grid.height = 8;
    const std::uint32_t groups = 1 + static_cast<std::uint32_t>(round % 6);
    for (std::uint32_t g = 1; g <= groups; ++g) {
      CivilianGroup group{"g", g, {}};
      const std::uint64_t names = g == 3 ? 0 : 1 + layout.below(3 + static_cast<std::uint64_t>(round % 5));
      for (std::uint64_t n = 0; n < names; ++n) group.names.push_back(fmt::format("N{}_{}", g, n));
      if (g == 2 && !group.names.empty()) group.names.push_back(group.names[0]);  // a repeated name
      grid.groups.push_back(group);
    }
    for (int c = 0; c < 64; ++c) grid.cells.push_back(static_cast<std::uint8_t>(layout.below(groups + 2)));
    PedPopulation fast, plain;
    fast.civilian_grid = plain.civilian_grid = grid;
    auto fast_rng = core::XorShift64Star::seeded(static_cast<std::uint64_t>(round + 1)), plain_rng = fast_rng;
    for (int call = 0; call < 30; ++call) {
      const float x = -4500.0f + 2000.0f * static_cast<float>(layout.below(1000)) / 1000.0f;
      const float z = -2250.0f + 2000.0f * static_cast<float>(layout.below(1000)) / 1000.0f;
      grow_wanted_ped_models(fast, x, 0, z, fast_rng);
      plain_grow(plain, x, z, plain_rng);
      ASSERT_EQ(fast.wanted, plain.wanted) << "round " << round << " call " << call;
      ASSERT_EQ(fast_rng.state, plain_rng.state) << "round " << round << " call " << call;
    }
  }
}

}  // namespace
}  // namespace brenvik::game
