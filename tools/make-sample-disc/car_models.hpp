#pragma once
// The sample city's car models, one "cars/<file>.bnt" for every model of the car table, written by
// the game's own model writer with textures from its GIM encoders.

#include <string_view>
#include <vector>

#include "brenvik/testkit/models/car_model.hpp"
#include "sample_disc.hpp"

namespace brenvik::tools {

struct SampleCarModel {
  std::string_view file;  // the car table's file column
  testkit::TestCarSpec shape;
};

const std::vector<SampleCarModel>& sample_car_models();

void add_car_models(SampleDisc& disc);

}  // namespace brenvik::tools
