// Reading, writing and texturing car models: a whole car model file, the T8 paint texture's
// decode, its paint mask and emulator hash, and a glTF car's import.
#include <benchmark/benchmark.h>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/bnt/paint_mask.hpp"
#include "brenvik/assets/bnt/write/model_writer.hpp"
#include "brenvik/assets/gim/decode.hpp"
#include "brenvik/assets/gs/texture_hash.hpp"
#include "brenvik/assets/vehicle_gltf/imported_vehicle.hpp"
#include "brenvik/testkit/models/car_model.hpp"
#include "brenvik/testkit/models/gltf_shapes.hpp"

namespace {

using namespace brenvik;

void ParseCarModel(benchmark::State& state) {
  // The file is built before the loop, so only parsing is timed.
  const auto file = testkit::test_car_file();
  for (auto _ : state) benchmark::DoNotOptimize(assets::parse_bnt_model(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(ParseCarModel);

void WriteCarModel(benchmark::State& state) {
  const auto car = testkit::make_test_car();
  // The textures are passed beside the model, so the writer's time covers both.
  for (auto _ : state) benchmark::DoNotOptimize(assets::write_bnt_model(car.model, car.textures));
}
BENCHMARK(WriteCarModel);

void PaintTexture(benchmark::State& state) {
  const auto model = *assets::parse_bnt_model(testkit::test_car_file());
  // A reference into model, which therefore has to outlive the loop; the test car must have at
  // least one texture.
  const auto& gim = model.textures[0].gim;
  for (auto _ : state) {
    // Decode, paint mask and hash run one after another in each iteration, so the reported time is
    // their sum. The decode and the hash take the same first_tex0 variant, while the mask takes
    // the whole texture.
    benchmark::DoNotOptimize(assets::gim_variant_to_rgba(gim, gim.first_tex0));
    benchmark::DoNotOptimize(assets::gim_paint_mask(gim));
    benchmark::DoNotOptimize(assets::pcsx2_texture_hash(gim, gim.first_tex0));
  }
}
BENCHMARK(PaintTexture);

void ImportGltfVehicle(benchmark::State& state) {
  // The GLB bytes are made once, outside the measurement.
  const auto glb = testkit::gltf_test_vehicle().glb();
  for (auto _ : state) {
    // Reading the bytes again in each iteration puts both the glTF parse and the vehicle import in
    // the figure.
    auto file = assets::read_gltf_bytes(glb);
    benchmark::DoNotOptimize(assets::import_gltf_vehicle(*file));
  }
}
BENCHMARK(ImportGltfVehicle);

}  // namespace

BENCHMARK_MAIN();
