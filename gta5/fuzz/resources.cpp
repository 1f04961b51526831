// Car pack files come from the user's download: any bytes must read as a resource, a texture
// dictionary or a fragment, or fail with an error, never crash or allocate beyond what the file
// accounts for. Decoded levels have exactly their texels; geometries hold the vertices they count.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/gta5/frag/fragment.hpp"
#include "brenvik/gta5/rsc/resource.hpp"
#include "brenvik/gta5/texture/dictionary.hpp"

namespace {

using namespace brenvik::gta5;

void check_textures(const TextureDictionary& textures) {
  for (const auto& t : textures)
    for (const unsigned level : {0u, 1u, 255u}) {
      const auto image = decode_ytd_texture(t, level);
      if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4) std::abort();
    }
}

void check_drawable(const Drawable& d) {
  check_textures(d.textures);
  for (const auto* lod : {&d.lod_high, &d.lod_med, &d.lod_low})
    for (const auto& model : *lod)
      for (const auto& g : model.geometries) {
        const std::uint64_t stride = g.declaration.stride == 0 ? 1 : g.declaration.stride;
        if (std::uint64_t{g.vertex_count} * stride > g.vertices.size()) std::abort();
        for (std::uint32_t v = 0; v < g.vertex_count && v < 64; ++v) {
          (void)read_vertex_element(g, v, vertex_element::kPosition);
          (void)read_vertex_element(g, v, vertex_element::kNormal);
          (void)read_vertex_half4(g, v, vertex_element::kTexCoord0);
        }
      }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto resource = inflate_rsc7(bytes)) {
    (void)read_u64(*resource, kSystemBase);
    (void)read_c_string(*resource, kSystemBase);
  }
  if (const auto textures = read_texture_dictionary(bytes)) check_textures(*textures);
  if (const auto fragment = parse_fragment(bytes)) {
    if (fragment->drawable) check_drawable(*fragment->drawable);
    if (fragment->physics)
      for (const auto& child : fragment->physics->children)
        if (child.drawable) check_drawable(*child.drawable);
  }
  return 0;
}
