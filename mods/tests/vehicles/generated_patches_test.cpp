/*
 * Checks how a vehicle definition becomes patch text for the game's tables. Fields that are set
 * turn into string entries of a car row, traffic settings turn into repeated names in per-district
 * lists, and both are then printed as patch files. The expected strings are compared whole, so key
 * order, spacing and number format are all pinned.
 */
#include "brenvik/mods/vehicles/generated_patches.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenvik::mods {
namespace {

using ::testing::ElementsAre;

TEST(GeneratedPatches, RowEntriesOfAVehicleDef) {
  VehicleDef def;
  def.mass = 1200.0f;
  def.power = 0.25f;
  def.top_speed = -3.5f;
  def.grip = 1.5f;
  def.damage = 2.0f;
  def.steering = 0.7f;
  def.drive = Drive::All;
  // The comma, carriage return and line feed each come out as one space.
  def.name = "A,B\rC\nD";
  EXPECT_EQ(patch_row(def), (PatchRow{{"dmg_in", "2"}, {"hp", "0.25"}, {"name", "A B C D"}, {"speed", "-3.5"},
                                      {"traction", "A"}, {"turning", "0.7"}, {"w_width", "1380"}, {"weight", "1200"}}));
  def = {};
  def.grip = 1.0f;
  def.drive = Drive::Front;
  def.traffic = Traffic{};
  EXPECT_EQ(patch_row(def), (PatchRow{{"traction", "F"}, {"w_width", "280"}}));  // no max_active given
  EXPECT_TRUE(patch_row(VehicleDef{}).empty());
}

TEST(GeneratedPatches, GridCopiesByWeight) {
  GridAdditions grid;
  // Weight 0 still yields one copy, and an empty district list files it under "*".
  add_to_grid(grid, "ZERO", Traffic{.weight = 0, .districts = {}, .max_active = {}});
  add_to_grid(grid, "THREE", Traffic{.weight = 3, .districts = {"docks", "west"}, .max_active = {}});
  add_to_grid(grid, "MANY", Traffic{.weight = 20, .districts = {"docks"}, .max_active = {}});
  add_to_grid(grid, "TWICE", Traffic{.weight = 1, .districts = {"west", "west"}, .max_active = {}});
  EXPECT_THAT(grid["*"], ElementsAre("ZERO"));
  // THREE gives 3 copies; MANY asks for 20 and is held to 8.
  EXPECT_EQ(grid["docks"].size(), 3u + 8u);
  EXPECT_THAT(grid["west"], ElementsAre("THREE", "THREE", "THREE", "TWICE", "TWICE"));
  EXPECT_EQ(cargrid_patch_text({{"b", {"X"}}, {"*", {"Y", "Z"}}, {"A\"q", {"W"}}}),
            "(add: { \"*\": [\"Y\", \"Z\"], \"A\\\"q\": [\"W\"], \"b\": [\"X\"] })\n");
}

TEST(GeneratedPatches, CarsPatchText) {
  CarsPatchText text;
  // An empty row still gets its entry, with nothing between the braces.
  text.replace("TAXI", {});
  text.add("NEW", "CAB", {{"hp", "120"}});
  EXPECT_EQ(text.text(), "(\n    set: {\n        \"TAXI\": {  },\n    },\n    add: [\n"
                         "        (file: \"NEW\", like: \"CAB\", set: { \"hp\": \"120\" }),\n    ],\n)\n");
  EXPECT_EQ(car_file_name("cab-2_x"), "CAB-2_X");
}

}  // namespace
}  // namespace brenvik::mods
