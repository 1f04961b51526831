/*
 * Reads a skinned mesh chunk by splitting it into mt0 payloads, each of which becomes one part.
 * read_mt0 works out where the vertex data, the two offset tables and the index lists lie, then
 * takes the segments in order, adding a segment's vertices before reading its triangles. That
 * order matters, because an index byte is resolved against the number of vertices read so far. All
 * segments share one budget of index entries, and the final triangle count must match the header.
 */
#include <algorithm>
#include <bit>

#include "anim/field_text.hpp"
#include "brenvik/assets/bnt/actor/mesh.hpp"
#include "bnt/actor/unpack_stream.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

using core::load_le;

namespace {

constexpr std::size_t mt0_header_size = 80;

SoftVertex soft_vertex(std::span<const std::uint8_t> p, const UnpackStream& uv, const UnpackStream& position,
                       const UnpackStream& normal, const UnpackStream& weights, std::size_t i) {
  SoftVertex v;
  const auto* w = p.data() + weights.at + 16 * i;
  const std::uint32_t w0 = load_le<std::uint32_t>(w);
  // The low two bits of the first word hold the number of weights less one: a value of 2 means
  // three words are read, and the fourth is ignored.
  const std::size_t used = (w0 & 3u) + 1;
  for (std::size_t k = 0; k < used; ++k) {
    const std::uint32_t word = load_le<std::uint32_t>(w + 4 * k);
    // A word packs a weight and a joint: clearing the low byte leaves the float, and bits 2 to 7
    // are the joint. 0x3F000014 gives weight 0.5 and joint 5.
    v.weights[k] = std::bit_cast<float>(word & ~0xFFu);
    v.joints[k] = static_cast<std::uint8_t>((word >> 2) & 0x3F);
  }
  for (std::size_t k = 0; k < 2; ++k) v.uv[k] = load_le<std::int16_t>(p.data() + uv.at + 4 * i + 2 * k);
  for (std::size_t k = 0; k < 3; ++k) v.position[k] = load_le<std::int16_t>(p.data() + position.at + 6 * i + 2 * k);
  for (std::size_t k = 0; k < 4; ++k) v.normal[k] = p[normal.at + 4 * i + k];
  return v;
}

// The vertices of segment [start, stop): every V4-32 UNPACK closes a batch of the latest uv,
// position and normal streams.
core::Result<void> read_segment_vertices(std::span<const std::uint8_t> p, std::size_t start, std::size_t stop,
                                         std::size_t k, SoftMeshPart& part) {
  const auto codes = BRENVIK_TRY(walk_vif_codes(p, start, stop));
  UnpackStream uv, position, normal;
  for (const VifCode& code : codes) {
    if (code.command < kVifUnpack) continue;
    switch (code.command) {
      case unpack_v2_16: uv = unpack_stream(code); break;
      case unpack_v3_16: position = unpack_stream(code); break;
      case unpack_v4_8: normal = unpack_stream(code); break;
      case unpack_v4_32: {
        if (!uv.seen() || !position.seen() || !normal.seen())
          return core::fail("weights before vertex streams in segment {}", k);
        const UnpackStream weights = unpack_stream(code);
        if (uv.count != weights.count || position.count != weights.count || normal.count != weights.count)
          return core::fail("stream lengths differ in segment {}", k);
        for (std::size_t i = 0; i < weights.count; ++i)
          part.vertices.push_back(soft_vertex(p, uv, position, normal, weights, i));
        // Clearing the streams makes the next batch bring its own three; otherwise a lone weight
        // stream could reuse old vertex data.
        uv = position = normal = {};
        break;
      }
      default:
        return core::fail("unexpected UNPACK {:#x} in soft mesh", code.command);
    }
  }
  return {};
}

// Index bytes name the latest vertex with those low 8 bits: the largest index below n.
// `budget` is what is left of the entries that the payload holds: lists of different segments
// lie apart, so only a damaged part that points many segments at one list runs out of it.
core::Result<void> read_index_list(std::span<const std::uint8_t> p, std::size_t at, std::size_t k, SoftMeshPart& part,
                                   std::size_t& budget) {
  if (at + 16 > p.size()) return core::fail("index list {} out of range", k);
  // The list length is in 16-byte units of four entries each, counted after the list's own 16-byte
  // header.
  const std::size_t quadwords = load_le<std::uint16_t>(p.data() + at);
  if (at + 16 + 16 * quadwords > p.size()) return core::fail("index list {} overruns", k);
  const std::size_t n = part.vertices.size();
  for (std::size_t e = 0; e < 4 * quadwords; ++e) {
    if (budget == 0) return core::fail("index lists overlap in segment {}", k);
    --budget;
    const auto* entry = p.data() + at + 16 + 4 * e;
    // An all-zero entry makes no triangle, but it has already used up one unit of the budget.
    if (entry[0] == 0 && entry[1] == 0 && entry[2] == 0 && entry[3] == 0) continue;
    MeshTriangle triangle;
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t b = entry[c];
      // Also keeps n - 1 - b below from wrapping, and refuses any index while the part has no
      // vertices.
      if (b >= n) return core::fail("index {} before vertex {}", b, n);
      // With n = 600 and b = 10, 589 / 256 * 256 is 512 and the index is 522; the next candidate,
      // 778, would be past the end.
      triangle[c] = static_cast<std::uint32_t>(b + (n - 1 - b) / 256 * 256);
    }
    part.triangles.push_back(triangle);
    // A non-zero fourth byte marks the last triangle, which is itself kept; the entries after it
    // are not read.
    if (entry[3] != 0) break;
  }
  return {};
}

core::Result<SoftMeshPart> read_mt0(std::span<const std::uint8_t> p) {
  if (p.size() < mt0_header_size) return core::fail("mt0 too small");
  SoftMeshPart part;
  part.texture = BRENVIK_TRY(parse_texture_reference(field_text(p.first(24))));
  part.scalar = load_le<float>(p.data() + 24);
  part.name = field_text(p.subspan(48, 32));
  const std::uint64_t segments = load_le<std::uint32_t>(p.data() + 32);
  const std::uint32_t triangles = load_le<std::uint32_t>(p.data() + 36);
  const std::uint64_t stream_word = load_le<std::uint32_t>(p.data() + 40);
  // The lower limit on stream_word keeps the subtraction of 73 below from wrapping.
  if (segments == 0 || stream_word <= 72) return core::fail("mt0 without segments");

  // Rounds down to whole 16-byte rows: a stream_word of 200 gives 127 / 16 * 16 = 112, so the
  // segment table starts at 80 + 112 = 192.
  const std::uint64_t g = (stream_word - 73) / 16 * 16;
  // Size of one offset table, its 2-byte entries rounded up to whole 16-byte rows: 8 segments fit
  // in 16 bytes, 9 need 18 and get 32.
  const std::uint64_t h = (2 * segments + 14) / 16 * 16;
  if (mt0_header_size + g + 2 * h > p.size()) return core::fail("mt0 tables overrun");
  const std::size_t data_end = mt0_header_size + g;
  const std::size_t segment_table = data_end;
  const std::size_t index_table = data_end + h;
  const std::size_t index_lists = data_end + 2 * h;

  // A triangle takes at least one 4-byte index entry: the payload bounds the reservation.
  part.triangles.reserve(std::min<std::size_t>(triangles, p.size() / 4));
  std::size_t index_budget = p.size() / 4;
  for (std::size_t k = 0; k < segments; ++k) {
    const std::size_t start = mt0_header_size + load_le<std::uint16_t>(p.data() + segment_table + 2 * k);
    const std::size_t stop =
        k + 1 < segments ? mt0_header_size + load_le<std::uint16_t>(p.data() + segment_table + 2 * (k + 1)) : data_end;
    // Segment offsets may not decrease, since a segment ends where the next one starts and the
    // last ends at data_end.
    if (start > stop || stop > data_end) return core::fail("segment {} out of range", k);
    BRENVIK_CHECK(read_segment_vertices(p, start, stop, k, part));
    // The index table has no entry for the first segment, whose list starts at offset 0, so entry
    // k - 1 belongs to segment k.
    const std::size_t list = k == 0 ? 0 : load_le<std::uint16_t>(p.data() + index_table + 2 * (k - 1));
    BRENVIK_CHECK(read_index_list(p, index_lists + list, k, part, index_budget));
  }
  if (part.triangles.size() != triangles)
    return core::fail("triangle count {} != header {}", part.triangles.size(), triangles);
  return part;
}

}  // namespace

core::Result<SoftMesh> read_soft_mesh(std::span<const std::uint8_t> data, std::uint32_t name_offset) {
  if (name_offset > data.size()) return core::fail("AN_soft name offset out of range");
  const auto payloads = BRENVIK_TRY(split_actor_subchunks(data, name_offset, {'m', 't', '0', 0}));
  SoftMesh mesh;
  mesh.parts.reserve(payloads.size());
  for (const auto payload : payloads) mesh.parts.push_back(BRENVIK_TRY(read_mt0(payload)));
  mesh.name = field_text(data.subspan(name_offset));
  return mesh;
}

}  // namespace brenvik::assets
