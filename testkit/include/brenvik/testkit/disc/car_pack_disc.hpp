#pragma once
// The extracted test disc a car pack build runs on: two of the game cars the pack's cars replace
// (alfa and bmw5, the test car with drawn meshes, set apart along the car) and a car grid whose
// district the build plan names. Shared by the car pack build's tests, the mod manager's tests and
// its window benchmark.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "brenvik/assets/bnt/write/model_writer.hpp"
#include "brenvik/testkit/disc/disc_writer.hpp"
#include "brenvik/testkit/disc/pak_writer.hpp"
#include "brenvik/testkit/models/car_model.hpp"

namespace brenvik::testkit::disc {

// A game car model whose meshes are drawn (opaque), moved `z_offset` centimetres forward.
inline std::vector<std::uint8_t> game_car_file(float z_offset) {
  const TestCar car = make_test_car();
  assets::BntModel model = car.model;
  for (auto& sub : model.submodels)
    for (auto& mesh : sub.meshes) mesh.header_b = 1;
  for (auto& set : model.instance_sets)
    for (auto& instance : set) instance.matrix[14] += z_offset;
  return assets::write_bnt_model(model, car.textures);
}

// Writes the disc's files into `folder` (created when missing).
inline void write_car_pack_disc(const std::filesystem::path& folder) {
  DiscContents contents;
  contents.ee_archive = PakWriter('C')
                            .add_file("cars\\alfa.bnt", game_car_file(100))
                            .add_file("cars\\bmw5.bnt", game_car_file(-50))
                            .add_file("cars\\grid\\cargrid.txt", std::string_view("\"3,Rich=tvr, mercs,4\" \"5,City= bmw5\""))
                            .build();
  contents.iop_archive = PakWriter('k').build();
  write_disc_folder(folder, contents);
}

}  // namespace brenvik::testkit::disc
