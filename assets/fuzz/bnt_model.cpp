// Model files come from the disc and from mods: the reader must never crash or loop, and what it
// accepts must survive the left-hand-drive mirror, the steering disc and the writer.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/bnt/steering_disc.hpp"
#include "brenvik/assets/bnt/write/model_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::assets;
  auto model = parse_bnt_model(std::span(data, size));
  if (!model) return 0;
  BntModel mirrored = *model;
  set_left_hand_drive(mirrored, true);
  (void)steering_disc(mirrored);
  set_left_hand_drive(mirrored, false);
  (void)steering_disc(*model);
  for (const auto& submodel : model->submodels)
    for (const auto& mesh : submodel.meshes)
      for (const auto& t : mesh.triangles)
        for (auto i : t)
          if (i >= mesh.vertices.size()) std::abort();  // triangles name vertices of their mesh
  (void)write_bnt_model(*model, {});
  return 0;
}
