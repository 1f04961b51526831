// GIM textures come from the disc and from mods: parsing, decoding every variant, the paint mask
// and the texture hash must never crash, whatever sizes and addresses the registers claim.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/assets/bnt/paint_mask.hpp"
#include "brenvik/assets/gim/decode.hpp"
#include "brenvik/assets/gs/texture_hash.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::assets;
  auto gim = parse_gim(std::span(data, size));
  if (!gim) return 0;
  for (const auto& variant : gim_variants(*gim)) {
    if (auto images = gim_variant_to_rgba(*gim, variant))
      for (const auto& image : *images)
        if (image.pixels.size() != std::size_t{image.width} * image.height * 4) std::abort();
    (void)pcsx2_texture_hash(*gim, variant);
  }
  (void)gim_paint_mask(*gim);
  return 0;
}
