/*
 * Decodes a collision payload whose layout is packed into one 32-bit value: vertices, one vector
 * per face, 16-bit attributes, then flag words. It first derives the counts and checks the end of
 * the last array, then decides whether the faces can be read as polygons over consecutive
 * vertices. That decision holds for the whole payload, so the face loop runs only once it is
 * known.
 */
#include "brenvik/assets/world/collision.hpp"

#include "brenvik/assets/world/chunks.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

using core::load_le;

core::Result<CollisionFaces> parse_collision_faces(std::span<const std::uint8_t> data, std::uint32_t value) {
  const std::uint32_t lo = value & 0xFFFF, hi = value >> 16;
  if (lo % 12 != 0 || hi < lo || (hi - lo) % 12 != 0) return core::fail("collision: bad offsets {:#x}/{:#x}", lo, hi);
  // The value 0x00480024 gives lo 36 and hi 72, so 3 vertices, 3 faces and 2 words of attribute
  // pairs; the flags start at 72 + 8 = 80 and end at 92.
  const std::uint32_t n = (hi - lo) / 12, v = lo / 12, w = (n + 1) / 2;
  const std::uint64_t flags_at = hi + 4 * std::uint64_t{w};
  // The flag words come last, so this one test also bounds the three arrays before them.
  if (flags_at + 4 * std::uint64_t{n} > data.size()) return overrun("collision faces", flags_at, 4 * n, data.size());

  CollisionFaces out;
  out.vertices.resize(v);
  for (std::uint32_t i = 0; i < v; ++i) {
    const std::uint8_t* at = data.data() + 12 * i;
    out.vertices[i] = {load_le<float>(at), load_le<float>(at + 4), load_le<float>(at + 8)};
  }
  const auto flags_word = [&](std::uint32_t i) { return load_le<std::uint32_t>(data.data() + flags_at + 4 * i); };
  std::uint64_t needed = 0;
  bool shapes = true;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t shape = flags_word(i) & 0xFF;
    shapes = shapes && (shape == 2 || shape == 3 || shape == 16 || shape == 17);
    // The low bit adds a fourth corner: shape 2 takes 3 vertices and shape 3 takes 4, so those two
    // faces together need 7.
    needed += 3 + (flags_word(i) & 1);
  }
  out.polygon = n == 0 || (shapes && needed <= v);

  out.faces.resize(n);
  std::uint32_t running = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    CollisionFace& face = out.faces[i];
    const std::uint8_t* record = data.data() + lo + 12 * i;
    face.vector = {load_le<float>(record), load_le<float>(record + 4), load_le<float>(record + 8)};
    face.attr = load_le<std::uint16_t>(data.data() + hi + 2 * i);
    const std::uint32_t word = flags_word(i);
    if (out.polygon) {
      face.first = running;
      face.count = static_cast<std::uint8_t>(3 + (word & 1));
      face.flags = word & 0xFFFFFF00u;
      running += face.count;
    } else {
      // Without the polygon reading the low byte stays in the flags, and first and count are left
      // as constructed.
      face.flags = word;
    }
  }
  return out;
}

}  // namespace brenvik::assets
