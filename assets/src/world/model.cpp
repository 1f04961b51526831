/*
 * Decodes a tile model chunk into sub-models with positions, normals or colours, texture
 * coordinates and triangle indices. The parser follows links from one sub-model to the next, and
 * within each a second chain of batches whose streams are located and checked before being
 * decoded. A negative sub-model link leads to an optional attachment holding a matrix, collision
 * data and an auxiliary block. Offsets refer to the whole buffer, so the chunk must come from a
 * walk over that same buffer. Finished sub-models can then be moved into place by a separate
 * transform step.
 */
#include "brenvik/assets/world/model.hpp"

#include <cmath>

#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;
using core::Result;

// The low four bits index element_size: positions take 6 bytes (three 16-bit values), normals 3
// bytes and texture coordinates 4, matching the strides in decode_batch.
constexpr std::uint8_t unpack_positions = 0x69, unpack_normals = 0x6A, unpack_uvs = 0x65;

// Bytes per element of an UNPACK format (low four bits of the command); 0 for the refused ones.
constexpr std::uint32_t element_size[16] = {4, 2, 1, 0, 8, 4, 2, 0, 12, 6, 3, 0, 16, 8, 4, 2};

// The vector divided by its length (a division, not a multiplication by the reciprocal, which
// rounds differently for about half of all byte normals); the zero vector, and any vector whose
// reciprocal length is not a finite positive number, gives (0, 0, 0).
Vec3 normalise_or_zero(Vec3 v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const float reciprocal = 1.0f / length;
  if (!(std::isfinite(reciprocal) && reciprocal > 0.0f)) return {0, 0, 0};
  return {v[0] / length, v[1] / length, v[2] / length};
}

struct Streams {
  // Stream data starts at least 20 bytes past the batch start, so a real offset cannot be mistaken
  // for the 0 marker.
  std::uint64_t positions = 0, normals = 0, uvs = 0;  // data offsets; 0 = not seen
};

// Checks every entry of the batch at `b` and finds its three streams.
Result<Streams> batch_streams(std::span<const std::uint8_t> buf, std::uint64_t b, std::uint64_t length,
                              std::uint32_t vertices) {
  Streams s;
  // Entries follow the 16-byte batch header. The length and the step are both multiples of 16 and
  // the caller has bounded the batch, so the 4-byte code at q is inside the buffer.
  for (std::uint64_t q = b + 16; q < b + length;) {
    const std::uint8_t num = buf[q + 2], command = buf[q + 3];
    const std::uint32_t element = element_size[command & 0x0F];
    if (element == 0) return core::fail("batch at {:#x}: unknown VIF code {:#x}", b, command);
    if ((command & 0x60) != 0x60) return core::fail("batch at {:#x}: VIF code {:#x} is not an UNPACK", b, command);
    // The count in an entry is a single byte, so a batch that passes holds at most 255 vertices.
    if (num != vertices) return core::fail("batch at {:#x}: UNPACK of {} elements, header says {}", b, num, vertices);
    const std::uint64_t data = std::uint64_t{element} * vertices;
    if (q + 4 + data > buf.size()) return overrun("UNPACK data", q + 4, data, buf.size());
    // If a stream occurs twice, the later entry replaces the earlier one.
    switch (command) {
      case unpack_positions: s.positions = q + 4; break;
      case unpack_normals: s.normals = q + 4; break;
      case unpack_uvs: s.uvs = q + 4; break;
      default: return core::fail("batch at {:#x}: unexpected UNPACK {:#x}", b, command);
    }
    // Code and data together are padded to 16 bytes: 3 positions take 4 + 18 = 22, so the step is
    // 32.
    q += (4 + data + 15) / 16 * 16;
  }
  if (!s.positions || !s.normals || !s.uvs) return core::fail("batch at {:#x}: missing a vertex stream", b);
  return s;
}

// Appends one batch to the sub-model. It does no range checks of its own and relies on
// batch_streams having verified the three streams for this vertex count.
void decode_batch(std::span<const std::uint8_t> buf, const Streams& s, std::uint32_t vertices, bool colour_mode,
                  TileSubModel& sub) {
  // Batches share one vertex list, so indices are offset by the number of vertices already there.
  const auto first = static_cast<std::uint32_t>(sub.positions.size());
  for (std::uint32_t k = 0; k < vertices; ++k) {
    const std::uint8_t* p = buf.data() + s.positions + 6 * k;
    sub.positions.push_back({static_cast<float>(load_le<std::int16_t>(p)), static_cast<float>(load_le<std::int16_t>(p + 2)),
                             static_cast<float>(load_le<std::int16_t>(p + 4))});
    const std::uint8_t* n = buf.data() + s.normals + 3 * k;
    // The same three bytes serve as either a colour or a signed normal, so a batch fills only one
    // of the two lists.
    if (colour_mode) {
      sub.colours.push_back({n[0], n[1], n[2], 0x80});
    } else {
      sub.normals.push_back(normalise_or_zero({static_cast<float>(static_cast<std::int8_t>(n[0])),
                                               static_cast<float>(static_cast<std::int8_t>(n[1])),
                                               static_cast<float>(static_cast<std::int8_t>(n[2]))}));
    }
    const std::uint8_t* t = buf.data() + s.uvs + 4 * k;
    // The factor is 1/4096, so a raw value of 4096 becomes 1.0.
    sub.uvs.push_back({static_cast<float>(load_le<std::int16_t>(t)) * 0.000244140625f,
                       static_cast<float>(load_le<std::int16_t>(t + 2)) * 0.000244140625f});
    // Vertices form a strip, and the low bits of the raw normal bytes steer it, in colour mode
    // too. The third byte says whether this vertex closes a triangle; the first picks the winding.
    // With i = 12, an odd first byte gives 11, 10, 12 and an even one 10, 11, 12. Starting at k =
    // 2 keeps triangles from reaching into the previous batch.
    if (k >= 2 && (n[2] & 1)) {
      const std::uint32_t i = first + k;
      if (n[0] & 1)
        sub.indices.insert(sub.indices.end(), {i - 1, i - 2, i});
      else
        sub.indices.insert(sub.indices.end(), {i - 2, i - 1, i});
    }
  }
}

// Decodes the chain of batches that starts right after the sub-model header at p. The vertex
// budget is passed by reference and shared by the sub-models of one model.
Result<void> read_sub_model(std::span<const std::uint8_t> buf, std::uint64_t h, std::uint64_t end, std::uint64_t p,
                            std::uint64_t& vertex_budget, TileSubModel& sub) {
  std::uint64_t b = p + 16;
  // Links may point backwards, so the batch limit is what ends a cycle of batches with no
  // vertices, which would not use up the budget.
  for (std::size_t count = 0;; ++count) {
    if (count == max_batches) return core::fail("model at {:#x}: more than {} batches in a sub-model", h, max_batches);
    if (b + 16 > buf.size()) return overrun("batch header", b, 0x10, buf.size());
    const std::uint32_t code = load_le<std::uint32_t>(buf.data() + b);
    // The header must itself be a positions UNPACK of two elements: 4 bytes of code plus 2 * 6
    // bytes of data make up its 16 bytes.
    if ((code & 0x3FF) != 0 || ((code >> 16) & 0xFF) != 2 || (code >> 24) != unpack_positions)
      return core::fail("batch at {:#x}: bad header VIF code", b);
    const std::uint32_t vertices = load_le<std::uint16_t>(buf.data() + b + 4);
    const bool colour_mode = load_le<std::int16_t>(buf.data() + b + 6) < 0;
    // The length is stored in 16-byte units and includes the header, so a value of 1 leaves no
    // room for streams.
    const std::uint64_t length = 16 * std::uint64_t{load_le<std::uint16_t>(buf.data() + b + 8)};
    const std::int32_t link = load_le<std::int32_t>(buf.data() + b + 12);
    if (b + length > buf.size()) return overrun("batch", b, length, buf.size());
    if (length <= 16) return core::fail("batch at {:#x}: missing a vertex stream", b);
    const Streams streams = BRENVIK_TRY(batch_streams(buf, b, length, vertices));
    // Batches of a sound file never share their streams, so a model cannot decode more vertices
    // than its buffer holds positions; links that revisit batches would otherwise multiply them.
    if (vertices > vertex_budget) return core::fail("model at {:#x}: more vertices than its buffer holds", h);
    vertex_budget -= vertices;
    decode_batch(buf, streams, vertices, colour_mode, sub);
    if (link == 0) return {};
    std::uint64_t next = 0;
    // The link is relative to the current batch and signed. At b = 0x40 a link of -0x50 would fall
    // below zero, which this reports instead of wrapping to a huge offset.
    if (__builtin_add_overflow(b, static_cast<std::int64_t>(link), &next)) return core::fail("batch link");
    if (next >= end) return core::fail("model at {:#x}: batch link out of chunk", h);
    b = next;
  }
}

}  // namespace

Result<TileModel> parse_tile_model(std::span<const std::uint8_t> buf, const TileChunk& chunk) {
  // Base lies after the 16-byte chunk header and the four head floats. Sub-model links and
  // attachment offsets count from there, not from the chunk start.
  const std::uint64_t h = chunk.offset, end = h + 16 + chunk.size, base = h + 32;
  // The least a model can hold is 16 bytes of head floats, a 16-byte sub-model header and a
  // 16-byte batch header.
  if (chunk.size < 48) return core::fail("model at {:#x}: too small", h);
  TileModel model;
  // The value packs the id above two flag bits: 0x1D gives id 7 and flags 1. The same two bits
  // later tell which attachment parts are present.
  model.id = chunk.value >> 2;
  model.flags = static_cast<std::uint8_t>(chunk.value & 3);
  model.offset = h;
  for (int i = 0; i < 4; ++i) model.head[i] = load_le<float>(buf.data() + h + 16 + 4 * i);

  // A position takes 6 bytes, so a 600-byte buffer allows 100 vertices.
  std::uint64_t vertex_budget = buf.size() / 6;
  std::uint64_t p = base;
  while (true) {
    if (model.sub_models.size() == max_sub_models)
      return core::fail("model at {:#x}: more than {} sub-models", h, max_sub_models);
    if (p + 16 > buf.size()) return overrun("sub-model header", p, 0x10, buf.size());
    TileSubModel sub;
    sub.word_a = load_le<std::uint16_t>(buf.data() + p);
    sub.word_b = load_le<std::uint16_t>(buf.data() + p + 2);
    sub.byte_c = buf[p + 8];
    BRENVIK_CHECK(read_sub_model(buf, h, end, p, vertex_budget, sub));
    model.sub_models.push_back(std::move(sub));
    // The sign selects the meaning: positive leads to another sub-model, zero ends the model, and
    // negative ends it with an attachment at base plus the magnitude.
    const std::int32_t link = load_le<std::int32_t>(buf.data() + p + 12);
    if (link > 0) {
      p = base + static_cast<std::uint64_t>(link);
      if (p >= end) return core::fail("model at {:#x}: part link out of chunk", h);
      continue;
    }
    if (link < 0) {
      // Unsigned negation also handles the lowest 32-bit value, whose magnitude does not fit in a
      // signed integer.
      const std::uint32_t back = 0u - static_cast<std::uint32_t>(link);
      model.attachment = BRENVIK_TRY(parse_model_attachment(buf, base, base + back, chunk.value));
    }
    return model;
  }
}

// Bit 0 of the header value announces a 16-byte record with offsets to a matrix and collision
// chunks, bit 1 an auxiliary block. The block follows the record if there is one, and otherwise
// starts at the attachment itself.
Result<ModelAttachment> parse_model_attachment(std::span<const std::uint8_t> buf, std::uint64_t base, std::uint64_t at,
                                               std::uint32_t header_value) {
  ModelAttachment out;
  std::uint64_t x = at;
  if (header_value & 1) {
    if (at + 16 > buf.size()) return overrun("model attachment", at, 0x10, buf.size());
    const std::uint64_t matrix = load_le<std::uint32_t>(buf.data() + at);
    const std::uint64_t collision = load_le<std::uint32_t>(buf.data() + at + 4);
    const std::uint64_t size = load_le<std::uint32_t>(buf.data() + at + 8);
    out.word = load_le<std::uint32_t>(buf.data() + at + 12);
    // An offset of zero means absent, here and for the collision data.
    if (matrix != 0) {
      if (base + matrix + 64 > buf.size()) return overrun("attachment matrix", base + matrix, 0x40, buf.size());
      Mat4 m;
      for (int i = 0; i < 16; ++i) m[i] = load_le<float>(buf.data() + base + matrix + 4 * i);
      out.matrix = m;
    }
    if (collision != 0) {
      if (base + collision + size > buf.size()) return overrun("attachment collision", base + collision, size, buf.size());
      const auto chunks = BRENVIK_TRY(walk_tile_chunks(buf.subspan(base + collision, size)));
      // Chunks with other tags are passed over, and a repeated tag overwrites the earlier result.
      for (const TileChunk& c : chunks) {
        if (c.tag == "hcoll02")
          out.hcoll = BRENVIK_TRY(parse_collision_faces(c.data, c.value));
        else if (c.tag == "vcoll02")
          out.vcoll = BRENVIK_TRY(parse_collision_faces(c.data, c.value));
        else if (c.tag == "lineseg")
          out.line_segs = BRENVIK_TRY(parse_line_segs(c.data, c.value));
      }
    }
    x = at + 16;
  }
  if (header_value & 2) {
    // Only the kind byte is required; the two larger parts are filled in when enough bytes remain
    // in the buffer.
    if (x >= buf.size()) return overrun("model aux block", x, 0x1, buf.size());
    AuxBlock aux;
    aux.offset = x;
    aux.kind = buf[x];
    const std::uint8_t* p = buf.data() + x;
    const std::uint64_t left = buf.size() - x;
    // The float is stored with an offset and its sign is dropped: -12.5 becomes 2.5, while 4
    // becomes -6.
    if ((header_value & 1) && aux.kind == 1 && left >= 16)
      aux.detail = AuxDetail{p[1], p[2], p[3], std::fabs(load_le<float>(p + 4)) - 10.0f, load_le<std::uint32_t>(p + 8),
                             load_le<std::uint16_t>(p + 12), static_cast<std::uint8_t>(p[15] & 0x7F)};
    // Byte 15 is split between both parts. Bytes 0x34, 0x92 at 14 and 15 give a set flag and
    // 0x1234 here, and 0x12 as the last value of the detail.
    if (left >= 20)
      aux.tail = AuxTail{(p[15] & 0x80) != 0, static_cast<std::uint16_t>(load_le<std::uint16_t>(p + 14) & 0x7FFF),
                         p[16], p[17], p[18], p[19]};
    out.aux = aux;
  }
  return out;
}

namespace {

Vec3 cross(const Vec4& a, const Vec4& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

// Returns a transformed copy; colours and texture coordinates carry over unchanged. The caller
// must pass flip as true when the axes mirror, because it is not derived here.
TileSubModel place_sub_model(const TileSubModel& sub, const Vec4& x, const Vec4& y, const Vec4& z, const Vec4& t,
                             bool flip) {
  TileSubModel out = sub;
  for (auto& p : out.positions) {
    const Vec3 q = p;
    for (int i = 0; i < 3; ++i) p[i] = q[0] * x[i] + q[1] * y[i] + q[2] * z[i] + t[i];
  }
  // Cross products of the axes keep normals perpendicular to their surface under uneven scaling.
  // With x scaled by 2, the normal (1, 1, 0) becomes (1, 2, 0) before normalising.
  const Vec3 cx = cross(y, z), cy = cross(z, x), cz = cross(x, y);
  // In a mirrored transform these cross products point the opposite way, so the sign is turned
  // back.
  const float d = flip ? -1.0f : 1.0f;
  for (auto& n : out.normals) {
    const Vec3 m = n;
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[i] = d * (m[0] * cx[i] + m[1] * cy[i] + m[2] * cz[i]);
    n = normalise_or_zero(r);
  }
  // Swapping two corners restores the winding that a mirror reverses: 10, 11, 12 becomes 11, 10,
  // 12.
  if (flip)
    for (std::size_t i = 0; i + 2 < out.indices.size(); i += 3) std::swap(out.indices[i], out.indices[i + 1]);
  return out;
}

}  // namespace brenvik::assets
