#include "car_models.hpp"

#include <string>

namespace brenvik::tools {
namespace {

testkit::TestCarSpec shape(std::int16_t half_width, std::int16_t half_length, std::int16_t height,
                           std::int16_t wheel_radius, std::int16_t steering_x, std::uint32_t paints) {
  testkit::TestCarSpec s;
  s.half_width = half_width;
  s.half_length = half_length;
  s.height = height;
  s.wheel_radius = wheel_radius;
  s.steering_x = steering_x;
  s.paint_count = paints;
  return s;
}

testkit::TestCarSpec taxi() {
  testkit::TestCarSpec s = shape(86, 215, 165, 33, 38, 3);
  s.sound = {0x54, 0x41, 0x58, 0x49};
  return s;
}

}  // namespace

// Paints as the car table's paint codes count them (one per group).
const std::vector<SampleCarModel>& sample_car_models() {
  static const std::vector<SampleCarModel> models = {
      {"hatch01", shape(80, 190, 140, 30, 36, 3)},
      {"saloon01", shape(88, 230, 140, 32, 38, 3)},
      {"taxi01", shape(88, 220, 170, 33, 38, 1)},
      {"van01", shape(95, 260, 220, 36, 42, 2)},
      {"bus01", shape(125, 540, 420, 50, 80, 1)},
      // The car whose engine sound and table row mod vehicles take when they name no other.
      {"taxi", taxi()},
      // The police cars: patrols and, at higher tiers, the faster one.
      {"cfiesta", shape(82, 200, 145, 31, 37, 1)},
      {"cvectra", shape(88, 235, 145, 32, 38, 1)},
  };
  return models;
}

void add_car_models(SampleDisc& disc) {
  for (const auto& model : sample_car_models())
    disc.ee.add_file("cars\\" + std::string(model.file) + ".bnt", testkit::test_car_file(model.shape));
}

}  // namespace brenvik::tools
