/*
 * Checks that model indices are split into police and civilians by whether the name found in the
 * table contains "cop" or "police", in upper or lower case.
 */
#include "brenvik/sim/peds/police_models.hpp"

#include <gtest/gtest.h>

namespace brenvik::sim {
namespace {

std::vector<game::PedModel> models(std::initializer_list<const char*> paths) {
  std::vector<game::PedModel> out;
  for (const char* p : paths) out.push_back(game::ped_model_entry(p));
  return out;
}

TEST(PoliceModelIndices, SplitsByCopOrPoliceInTheName) {
  const auto table = models({"cast/Cop3.bnt", "cast/shopper.bnt", "cast/SWATPOLICE.bnt", "cast/Copper.bnt",
                             "cast/ped_female_01.bnt", "cast/c_o_p.bnt"});
  struct Case {
    std::vector<std::uint64_t> given, police, civilians;
  };
  // Values index the table and are not positions in the list; order and duplicates survive, so {4,
  // 2, 1, 2} gives police {2, 2} and civilians {4, 1}.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3, 4, 5}, {0, 2, 3}, {1, 4, 5}},
      {{}, {}, {}},
      {{4, 2, 1, 2}, {2, 2}, {4, 1}},
      {{5, 5, 0}, {0}, {5, 5}},
  };
  for (const Case& c : cases) {
    const PedModelSplit split = police_model_indices(c.given, table);
    EXPECT_EQ(split.all, c.given);
    EXPECT_EQ(split.police, c.police);
    EXPECT_EQ(split.civilians, c.civilians);
  }
  EXPECT_TRUE(is_police_model_name("SWATPOLICE"));
  // A match inside a longer word counts, while "c_o_p" fails because its letters are not adjacent.
  EXPECT_TRUE(is_police_model_name("Copper"));
  EXPECT_FALSE(is_police_model_name("c_o_p"));
}

}  // namespace
}  // namespace brenvik::sim
