#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/game/traffic/graph/drive_side.hpp"

namespace brenvik::game::traffic {
namespace {

// A model with its steering wheel 0.38 m right of the centre line and a driver-side tag at x 40.
assets::BntModel right_hand_car() {
  assets::BntModel model;
  assets::BntSubmodel wheel;
  wheel.number = 3;
  wheel.kind = 13;
  assets::BntMesh mesh;
  for (std::int16_t x : {-30, 30}) mesh.vertices.push_back({{0, 0}, {x, 3, 4}, {0, 0, 0}});
  wheel.meshes.push_back(mesh);
  model.submodels.push_back(wheel);
  assets::BntInstance instance;
  instance.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 38, 0, 0, 1};
  instance.scale = {1, 1, 1};
  instance.submodel = 3;
  model.instance_sets = {{instance}};
  model.tags = {{"ST01", 40, 5, 6}, {"LT01", 40, 5, 6}};
  return model;
}

TEST(MarkModelDriveSide, MirrorsOnlyWhereTheBuiltSideDiffersFromTheGamesSide) {
  const std::vector<std::string> built_left = {"CVan"};
  struct Case {
    const char* name;
    bool left_hand_drive;
    bool mirrored;  // against the model as loaded
  };
  const Case cases[] = {
      {"hatch01", false, false},  // a right-hand model in a right-hand game stays
      {"hatch01", true, true},    // switched to left-hand drive
      {"cvan", true, false},      // built for left-hand drive, listed in another case: kept
      {"CVAN", false, true},      // built left-hand, the game drives right-hand: mirrored back
  };
  for (const Case& c : cases) {
    assets::BntModel model = right_hand_car();
    const assets::BntModel loaded = model;
    mark_model_drive_side(model, c.name, c.left_hand_drive, built_left);
    EXPECT_EQ(model.left_hand_drive, c.left_hand_drive) << c.name;
    EXPECT_EQ(model.tags[0].x, c.mirrored ? -40 : 40) << c.name;
    EXPECT_EQ(model.tags[1].x, 40) << c.name;  // not a driver-side tag
    EXPECT_EQ(model.instance_sets[0][0].matrix[12], c.mirrored ? -38.0f : 38.0f) << c.name;
    if (!c.mirrored) {
      EXPECT_EQ(model.instance_sets, loaded.instance_sets) << c.name;
    }
  }
}

}  // namespace
}  // namespace brenvik::game::traffic
