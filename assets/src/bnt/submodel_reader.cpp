/*
 * Decodes a model chunk into meshes with vertices and triangles. The chunk holds a chain of
 * meshes, each with its own chain of packets; a packet carries separate position, normal and uv
 * streams, which are joined into vertices and then handed to the strip decoder. The last mesh's
 * link leads to a trailer instead of another mesh. Low bits of the packed normals double as strip
 * flags, so normals must reach the strip decoder unaltered.
 */
#include "bnt/submodel_reader.hpp"

#include <algorithm>

#include "brenvik/assets/bnt/vif.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;

constexpr std::uint8_t kPositions = 0x69, kNormals = 0x6A, kUvs = 0x65;

struct Streams {
  std::optional<std::uint64_t> positions, normals, uvs;  // data offsets
};

// Reads the packet at `p`, appending its vertices and triangles to the mesh and taking its size
// from `budget`.
Result<void> read_packet(std::span<const std::uint8_t> data, std::uint64_t p, BntMesh& mesh,
                         std::uint64_t& budget) {
  const std::uint64_t length = data.size();
  if (p + 16 > length) return core::fail("packet header out of range");
  const auto* d = data.data();
  if (d[p + 3] != kPositions || d[p + 2] != 2) return core::fail("packet does not start with header UNPACK");
  const std::uint32_t count = load_le<std::uint16_t>(d + p + 4);
  // This winding belongs to the packet and is the one that drives the strip; the mesh header's is
  // only stored.
  const std::int16_t winding = load_le<std::int16_t>(d + p + 6);
  const std::uint64_t quadwords = load_le<std::uint16_t>(d + p + 8);
  if (quadwords == 0 || p + 16 * quadwords > length) return core::fail("packet overruns model");
  if (quadwords == 1) return core::fail("packet lacks position/normal/uv streams");
  // Meshes may link into one shared chain; each pass over it decodes it again, so the total is
  // bounded by the file rather than by the number of meshes.
  if (16 * quadwords > budget) return core::fail("packet at {:#x}: the meshes decode more bytes than the file holds", p);
  budget -= 16 * quadwords;
  const std::uint64_t end = p + 16 * quadwords;

  Streams streams;
  for (std::uint64_t at = p + 16; at < end;) {
    const std::uint8_t num = d[at + 2];
    const std::uint8_t cmd = d[at + 3];
    // The mask drops bits 0x80 and 0x10 just to find the element size; the switch below still
    // compares the full command, so 0x79 is refused there.
    const int format = (cmd & 0x6F) - 0x60;
    const auto element_size = format >= 0 && format < 16 ? unpack_element_size(static_cast<std::uint8_t>(format))
                                                         : std::nullopt;
    if (!element_size) return core::fail("unexpected VIF command {:#x}", cmd);
    const std::uint64_t size = std::uint64_t{num} * *element_size;
    if (at + 4 + size > end) return core::fail("UNPACK overruns packet");
    // NUM is one byte and must equal the count, so a packet holds at most 255 vertices.
    if (num != count) return core::fail("UNPACK count {} != packet vertex count {}", num, count);
    switch (cmd) {
      case kPositions: streams.positions = at + 4; break;
      case kNormals: streams.normals = at + 4; break;
      case kUvs: streams.uvs = at + 4; break;
      default: return core::fail("unexpected UNPACK {:#x} in model packet", cmd);
    }
    // Steps are multiples of 16, as is the packet's length, so a command word read at `at` < `end`
    // lies inside the packet. Ten positions take 4 + 60 = 64 bytes, ten normals 4 + 30, rounded up
    // to 48.
    at += (4 + size + 15) / 16 * 16;
  }
  if (!streams.positions || !streams.normals || !streams.uvs)
    return core::fail("packet lacks position/normal/uv streams");

  // Strip indices count from the packet's first vertex, and `base` shifts them to the mesh's list.
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    BntVertex v;
    for (int k = 0; k < 2; ++k) v.uv[k] = load_le<std::int16_t>(d + *streams.uvs + 4 * i + 2 * k);
    for (int k = 0; k < 3; ++k) v.position[k] = load_le<std::int16_t>(d + *streams.positions + 6 * i + 2 * k);
    for (int k = 0; k < 3; ++k) v.normal[k] = static_cast<std::int8_t>(d[*streams.normals + 3 * i + k]);
    mesh.vertices.push_back(v);
  }
  // The span is taken after the last vertex is added, since growth would leave it dangling.
  decode_strip(std::span(mesh.vertices).subspan(base), base, winding, mesh.triangles);
  ++mesh.packet_count;
  return {};
}

}  // namespace

// Each vertex from the third on may close a triangle with the two before it. For base 10 and j = 2
// that is {10, 11, 12}, or {11, 10, 12} when swapped. Order comes from flags or normals, never
// from whether j is odd or even.
void decode_strip(std::span<const BntVertex> packet, std::uint32_t base, std::int16_t winding,
                  std::vector<std::array<std::uint32_t, 3>>& triangles) {
  for (std::size_t j = 2; j < packet.size(); ++j) {
    const auto& a = packet[j - 2];
    const auto& b = packet[j - 1];
    const auto& c = packet[j];
    // The low bit of the third vertex's normal z enables the triangle; clear bits break the strip.
    if ((c.normal[2] & 1) == 0) continue;
    if (a.position == b.position || a.position == c.position || b.position == c.position) continue;
    float u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = static_cast<float>(b.position[k]) - static_cast<float>(a.position[k]);
      v[k] = static_cast<float>(c.position[k]) - static_cast<float>(a.position[k]);
    }
    const float cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // Distinct points on one line, such as x = 0, 1, 2, have no area and no face direction.
    if (cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2] == 0.0f) continue;
    const auto i = base + static_cast<std::uint32_t>(j);
    bool swap = false;
    // A negative winding takes the order from the low bit of normal x; otherwise the face is
    // turned to agree with the sum of its three vertex normals.
    if (winding < 0) {
      swap = (c.normal[0] & 1) != 0;
    } else {
      float dot = 0.0f;
      for (int k = 0; k < 3; ++k) {
        const float n = a.normal[k] / 127.0f + b.normal[k] / 127.0f + c.normal[k] / 127.0f;
        dot += n * cross[k];
      }
      swap = dot < 0.0f;
    }
    triangles.push_back(swap ? std::array{i - 1, i - 2, i} : std::array{i - 2, i - 1, i});
  }
}

Result<BntSubmodel> read_submodel(std::span<const std::uint8_t> data, std::uint32_t value,
                                  std::uint64_t& packet_budget) {
  const std::uint64_t length = data.size();
  // Room for the bounds, one mesh header and one packet header, 16 bytes each.
  if (length < 48) return core::fail("model chunk too small");
  const auto* d = data.data();
  BntSubmodel submodel;
  for (int k = 0; k < 4; ++k) submodel.bounds[k] = load_le<float>(d + 4 * k);

  for (std::uint64_t m = 16;;) {
    if (m + 16 > length) return core::fail("mesh header out of range");
    BntMesh mesh;
    mesh.header_a = load_le<std::uint16_t>(d + m);
    mesh.winding = load_le<std::int16_t>(d + m + 2);
    mesh.header_b = load_le<std::uint16_t>(d + m + 8);
    const std::int64_t link = load_le<std::int32_t>(d + m + 12);
    for (std::uint64_t p = m + 16;;) {
      BRENVIK_CHECK(read_packet(data, p, mesh, packet_budget));
      const std::int32_t packet_link = load_le<std::int32_t>(d + p + 12);
      if (packet_link == 0) break;
      if (packet_link < 0) return core::fail("negative packet link");
      // Relative to the current packet and above zero here, so `p` only moves forward and must end
      // or fail the range check.
      p += static_cast<std::uint64_t>(packet_link);
    }
    submodel.meshes.push_back(std::move(mesh));
    if (link > 0) {
      // A link must move forward, or a damaged chain would be walked for ever.
      const std::uint64_t next = 16 + static_cast<std::uint64_t>(link);
      if (next <= m) return core::fail("mesh link at {:#x} does not move forward", m);
      m = next;
      continue;
    }
    // A link of zero or less ends the chain, and its negation counts from 16 as well: -64 puts the
    // trailer at 80. The 64-bit `link` lets even the lowest 32-bit value be negated.
    const std::uint64_t trailer = static_cast<std::uint64_t>(16 - link);
    if (trailer + 16 > length) return core::fail("model trailer out of range");
    std::copy_n(d + trailer, 16, submodel.trailer.begin());
    break;
  }
  submodel.kind = submodel.trailer[0];
  // The upper 30 bits are the number instances look up: 13 gives number 3 and flags 1.
  submodel.number = value >> 2;
  submodel.flags = value & 3;
  return submodel;
}

}  // namespace brenvik::assets
