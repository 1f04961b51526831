// Single vertex elements decoded from a geometry's raw vertex bytes.
#include <bit>

#include "brenvik/core/bytes.hpp"
#include "brenvik/gta5/frag/fragment.hpp"

namespace brenvik::gta5 {

unsigned vertex_type_size(unsigned type_code) {
  switch (type_code) {
    case 1:
    case 2:
    case 8:
    case 9:
    case 10: return 4;
    case 3:
    case 5: return 8;
    case 6: return 12;
    case 7: return 16;
    default: return 0;
  }
}

float half_to_f32(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1F;
  std::uint32_t mantissa = half & 0x3FF;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    // Infinities stay infinite; a NaN keeps its payload in the high mantissa bits, made quiet.
    bits = sign | 0x7F800000u | (mantissa << 13) | (mantissa != 0 ? 0x00400000u : 0);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: normalise it into an f32.
    unsigned e = 113;
    while ((mantissa & 0x400) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FF) << 13);
  }
  return std::bit_cast<float>(bits);
}

namespace {

// Offset of element `element` inside a vertex: the sizes of the present elements before it,
// counting only elements up to `last_counted`.
std::uint64_t element_offset(const VertexDeclaration& d, unsigned element, unsigned last_counted) {
  std::uint64_t offset = 0;
  for (unsigned j = 0; j < element && j <= last_counted; ++j)
    if ((d.element_mask >> j) & 1) offset += vertex_type_size((d.types >> (4 * j)) & 0xF);
  return offset;
}

// The `size` bytes of an element of vertex `vertex`, or null when they do not lie wholly inside.
const std::uint8_t* element_bytes(const Geometry& g, std::uint64_t vertex, std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t available = g.vertices.size();
  if (g.declaration.stride != 0 && vertex > available / g.declaration.stride) return nullptr;
  const std::uint64_t start = offset + vertex * g.declaration.stride;
  if (start > available || size > available - start) return nullptr;
  return g.vertices.data() + start;
}

float f32_at(const std::uint8_t* p) { return core::load_le<float>(p); }
std::uint16_t u16_at(const std::uint8_t* p) { return core::load_le<std::uint16_t>(p); }

}  // namespace

std::array<float, 4> read_vertex_half4(const Geometry& g, std::uint64_t vertex, unsigned element) {
  const auto* p = element_bytes(g, vertex, element_offset(g.declaration, element, 5), 8);
  if (!p) return {0, 0, 0, 0};
  return {half_to_f32(u16_at(p)), half_to_f32(u16_at(p + 2)), half_to_f32(u16_at(p + 4)), half_to_f32(u16_at(p + 6))};
}

std::array<float, 3> read_vertex_element(const Geometry& g, std::uint64_t vertex, unsigned element) {
  const std::uint64_t offset = element_offset(g.declaration, element, 2);
  const unsigned type = (g.declaration.types >> (4 * element)) & 0xF;
  switch (type) {
    case 3: {
      const auto* p = element_bytes(g, vertex, offset, 8);
      if (!p) return {0, 0, 0};
      return {half_to_f32(u16_at(p)), half_to_f32(u16_at(p + 2)), half_to_f32(u16_at(p + 4))};
    }
    case 6:
    case 7: {
      const auto* p = element_bytes(g, vertex, offset, type == 6 ? 12 : 16);
      if (!p) return {0, 0, 0};
      return {f32_at(p), f32_at(p + 4), f32_at(p + 8)};
    }
    case 8:
    case 9: {
      const auto* p = element_bytes(g, vertex, offset, 4);
      if (!p) return {-1, -1, -1};
      return {p[0] / 127.5f - 1.0f, p[1] / 127.5f - 1.0f, p[2] / 127.5f - 1.0f};
    }
    case 10: {
      const auto* p = element_bytes(g, vertex, offset, 4);
      if (!p) return {0, 0, 0};
      return {static_cast<std::int8_t>(p[0]) / 127.0f, static_cast<std::int8_t>(p[1]) / 127.0f,
              static_cast<std::int8_t>(p[2]) / 127.0f};
    }
    default: return {0, 0, 0};
  }
}

}  // namespace brenvik::gta5
