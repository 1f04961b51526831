/*
 * Checks how switching a car model to left-hand drive mirrors placed parts and tags across x = 0,
 * and how switching back restores them. Instances find their submodel by number; its kind and the
 * x range of its placed vertices decide whether the instance is mirrored. Tags are chosen by name
 * instead. The model's left_hand_drive flag records the current side, so setting the same side
 * again changes nothing.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/testkit/models/car_model.hpp"

namespace brenvik::assets {
namespace {

BntInstance at(std::uint32_t submodel, float tx, float scale = 1) {
  BntInstance instance;
  // Translation is in the last row, so tx is element 12.
  instance.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, 0, 0, 1};
  instance.scale = {scale, scale, scale};
  instance.submodel = submodel;
  return instance;
}

BntSubmodel part(std::uint32_t number, std::uint8_t kind, std::initializer_list<std::int16_t> xs) {
  BntSubmodel sub;
  sub.number = number;
  sub.kind = kind;
  BntMesh mesh;
  for (auto x : xs) mesh.vertices.push_back({{0, 0}, {x, 3, 4}, {0, 0, 0}});
  sub.meshes.push_back(mesh);
  return sub;
}

// Mirroring negates the first element of each row, including the translation, and leaves the rest
// alone. Zeros pass because -0.0 equals 0.0.
bool mirrored(const BntInstance& before, const BntInstance& after) {
  for (int row = 0; row < 4; ++row) {
    if (after.matrix[row * 4] != -before.matrix[row * 4]) return false;
    for (int c = 1; c < 4; ++c)
      if (after.matrix[row * 4 + c] != before.matrix[row * 4 + c]) return false;
  }
  return true;
}

TEST(LeftHandDrive, MirrorsByPartKindAndPlacedRange) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::initializer_list<std::int16_t> xs;
    float tx, scale;
    bool mirror;
  };
  // The range is the vertex x times scale plus tx. Steering parts must be under 70 wide and off
  // the centre line: a middle at 5 stays, one at -6 moves. Cabins must instead be nearly centred:
  // -10 to 25 at scale 0.1 gives -1 to 2.5, whose ends add up to 1.5 and pass, while 0 to 2 adds
  // up to 2 and fails.
  const Case cases[] = {
      {"steering right of centre", 13, {-30, 30}, 38, 1, true},
      {"steering left of centre", 34, {-30, 30}, -6, 1, true},
      {"steering on the centre line", 13, {-30, 30}, 5, 1, false},
      {"steering 70 wide", 13, {-35, 35}, 38, 1, false},
      {"steering 69 wide", 13, {-35, 34}, 38, 1, true},
      {"cabin -0.7 to 0.7", 15, {-7, 7}, 0, 0.1f, true},
      {"cabin 0 to 2", 15, {0, 20}, 0, 0.1f, false},
      {"cabin off by 1.5", 15, {-10, 25}, 0, 0.1f, true},
      {"door", 9, {-1, 1}, 0, 1, false},
  };
  for (const auto& c : cases) {
    BntModel model;
    model.submodels.push_back(part(3, c.kind, c.xs));
    model.instance_sets = {{at(3, c.tx, c.scale)}};
    const BntInstance before = model.instance_sets[0][0];
    set_left_hand_drive(model, true);
    // The flag is set even when no part qualifies, as with the door.
    EXPECT_TRUE(model.left_hand_drive);
    const bool changed = model.instance_sets[0][0] != before;
    EXPECT_EQ(changed, c.mirror) << c.name;
    if (c.mirror) {
      EXPECT_TRUE(mirrored(before, model.instance_sets[0][0])) << c.name;
    }
  }
}

TEST(LeftHandDrive, SkipsMissingAndEmptyPartsAndNanPlacements) {
  BntModel model;
  model.submodels.push_back(part(1, 13, {-10, 10}));
  BntSubmodel empty;
  empty.number = 2;
  empty.kind = 13;
  model.submodels.push_back(empty);
  // If this cabin were used, the instance at x 20 would span 19 to 21 and stay put. The first
  // submodel makes it steering from 10 to 30, which is mirrored.
  model.submodels.push_back(part(1, 15, {-1, 1}));  // a later submodel with the same number is not used
  BntInstance nan = at(1, std::numeric_limits<float>::quiet_NaN());
  model.instance_sets = {{at(9, 20), at(2, 20), nan}, {at(1, 20)}};
  const auto before = model.instance_sets;
  set_left_hand_drive(model, true);
  EXPECT_EQ(model.instance_sets[0][0], before[0][0]);
  EXPECT_EQ(model.instance_sets[0][1], before[0][1]);
  // NaN never equals itself, so this instance can't be compared with its old copy; the elements
  // are checked one by one.
  EXPECT_EQ(std::isnan(model.instance_sets[0][2].matrix[12]), true);
  EXPECT_EQ(model.instance_sets[0][2].matrix[0], 1.0f);  // all-NaN range: not mirrored
  EXPECT_TRUE(mirrored(before[1][0], model.instance_sets[1][0]));  // every set is mirrored
}

TEST(LeftHandDrive, TagsOfTheDriversSide) {
  BntModel model;
  // ST, STW1, DH01 and DH02 change sign. The near misses S, DH0, DH03 and EXH1 keep their 5, so a
  // loose prefix match would fail.
  model.tags = {{"ST", 5, 1, 1}, {"STW1", -32768, 0, 0}, {"DH01", 7, 0, 0}, {"DH02", -7, 0, 0},
                {"S", 5, 0, 0},  {"DH0", 5, 0, 0},       {"DH03", 5, 0, 0}, {"EXH1", 5, 0, 0}};
  set_left_hand_drive(model, true);
  std::vector<std::int16_t> xs;
  for (const auto& t : model.tags) xs.push_back(t.x);
  // -32768 has no positive counterpart in 16 bits, so it is clamped to 32767.
  EXPECT_EQ(xs, (std::vector<std::int16_t>{-5, 32767, -7, 7, 5, 5, 5, 5}));
  // Without the check of the flag, a second call would flip the first tag back to 5.
  set_left_hand_drive(model, true);  // already set: nothing happens
  EXPECT_EQ(model.tags[0].x, -5);
  set_left_hand_drive(model, false);
  EXPECT_EQ(model.tags[0].x, 5);
  EXPECT_EQ(model.tags[1].x, -32767);  // saturated on the way there
}

TEST(LeftHandDrive, CarModelTwiceIsRestored) {
  const testkit::TestCar car = testkit::make_test_car();
  BntModel model = car.model;
  set_left_hand_drive(model, true);
  // The steering wheel (kind 13 at x 38) and the cabin (kind 15, centred) move; doors and wheels stay.
  const auto& set0 = model.instance_sets[0];
  int moved = 0;
  for (std::size_t i = 0; i < set0.size(); ++i) {
    const auto* sub = find_submodel(model, set0[i].submodel);
    const bool changed = set0[i] != car.model.instance_sets[0][i];
    EXPECT_EQ(changed, sub->kind == testkit::kCarSteering || sub->kind == testkit::kCarCabin) << int{sub->kind};
    // The count shows that both parts were really present and moved; the comparison in the loop
    // would also pass for a car without them.
    moved += changed;
  }
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(model.tags[0].x, -car.model.tags[0].x);
  EXPECT_EQ(model.tags[3], car.model.tags[3]);
  set_left_hand_drive(model, false);
  // Changing a float's sign twice is exact, so the whole model can be compared without a
  // tolerance.
  EXPECT_EQ(model, car.model);
}

}  // namespace
}  // namespace brenvik::assets
