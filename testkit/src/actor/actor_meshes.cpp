/*
 * Encodes soft and rigid meshes as chunks made of tagged subchunks, one per part, followed by the
 * mesh name. Vertices go out in batches, each attribute of a batch as its own VIF unpack run
 * through unpack and write_vif_code. Soft parts add index lists and tables of 16-bit offsets that
 * locate each segment's stream and list, while rigid parts hold just a header and the stream.
 * Streams and lists are built in separate writers first, because the headers and tables need their
 * sizes.
 */
#include "brenvik/testkit/actor/actor_meshes.hpp"

#include <bit>

#include "brenvik/testkit/models/bnt_file.hpp"

namespace brenvik::testkit {

// num has to match the elements in data. Zeros after the data bring it to a 4-byte boundary so
// that the next code starts on a whole word: three v3_16 vertices take 18 bytes and get 2 more.
void write_vif_code(ByteWriter& out, std::uint8_t command, std::uint8_t num, std::span<const std::uint8_t> data,
                    std::uint16_t immediate) {
  put_vif_code(out, immediate, num, command);
  out.raw(data).zeros((4 - data.size() % 4) % 4);
}

// Expects one to four weights. Each word keeps the upper 24 bits of the float and gives its low
// byte to the joint index, which must stay below 64 to survive the mask: weight 1.0 on joint 3
// gives 0x3F800000 | 3 << 2 = 0x3F80000C.
std::array<std::uint32_t, 4> soft_weight_words(const SoftVertexSpec& vertex) {
  std::array<std::uint32_t, 4> words{};
  for (std::size_t k = 0; k < vertex.weights.size() && k < 4; ++k) {
    const auto [joint, weight] = vertex.weights[k];
    words[k] = (std::bit_cast<std::uint32_t>(weight) & ~0xFFu) | std::uint32_t{joint & 0x3Fu} << 2;
  }
  // The first word's two lowest bits, left free by the joint's shift, hold the weight count less
  // one: 0 for one weight, 3 for four.
  words[0] |= static_cast<std::uint32_t>(vertex.weights.size() - 1) & 3u;
  return words;
}

// Indices are narrowed to 8 bits, so they must stay below 256. The last entry carries the end flag
// in its fourth byte, which is also where taken_entries stops counting.
std::vector<IndexEntry> index_entries(const std::vector<std::array<std::uint32_t, 3>>& triangles) {
  std::vector<IndexEntry> out;
  for (const auto& t : triangles)
    out.push_back({static_cast<std::uint8_t>(t[0]), static_cast<std::uint8_t>(t[1]), static_cast<std::uint8_t>(t[2]), 0});
  if (!out.empty()) out.back()[3] = 1;
  return out;
}

namespace {

constexpr std::uint8_t v2_16 = 0x65, v3_16 = 0x69, v4_32 = 0x6C, v4_16 = 0x6D, v4_8 = 0x6E;

// Collects one attribute of the whole batch before writing, since the code word in front needs the
// data complete. The vertex count has to fit num's 8 bits.
template <class Vertex, class Fill>
void unpack(ByteWriter& out, std::uint8_t command, const std::vector<Vertex>& batch, Fill fill) {
  ByteWriter data;
  for (const auto& v : batch) fill(data, v);
  write_vif_code(out, command, static_cast<std::uint8_t>(batch.size()), data.bytes());
}

void write_soft_batch(ByteWriter& out, const std::vector<SoftVertexSpec>& batch) {
  unpack(out, v2_16, batch, [](ByteWriter& d, const SoftVertexSpec& v) { d.i16(v.uv[0]).i16(v.uv[1]); });
  unpack(out, v3_16, batch, [](ByteWriter& d, const SoftVertexSpec& v) {
    d.i16(v.position[0]).i16(v.position[1]).i16(v.position[2]);
  });
  unpack(out, v4_8, batch, [](ByteWriter& d, const SoftVertexSpec& v) { d.raw(v.normal); });
  unpack(out, v4_32, batch, [](ByteWriter& d, const SoftVertexSpec& v) {
    for (std::uint32_t w : soft_weight_words(v)) d.u32(w);
  });
}

// The entries of a list that the reader takes: non-zero ones up to the end flag.
std::uint32_t taken_entries(const std::vector<IndexEntry>& list) {
  std::uint32_t n = 0;
  for (const auto& e : list) {
    if (e == IndexEntry{}) continue;
    ++n;
    if (e[3] != 0) break;
  }
  return n;
}

std::size_t round_up(std::size_t n, std::size_t m) { return (n + m - 1) / m * m; }

}  // namespace

Bytes mt0_payload(const SoftPartSpec& part) {
  ByteWriter streams;
  std::vector<std::uint16_t> segment_starts;
  for (const auto& segment : part.segments) {
    // Offsets count from the start of the streams and are 16 bits wide, which limits how large a
    // part's streams may grow.
    segment_starts.push_back(static_cast<std::uint16_t>(streams.size()));
    for (const auto& batch : segment.batches) write_soft_batch(streams, batch);
  }
  streams.align(16);  // zero words are VIF NOPs: the last segment runs over them

  const std::size_t s = part.segments.size();
  // Both offset tables take h bytes, the segment table rounded up to 16: 9 segments need 18 bytes
  // and get 32.
  const std::size_t h = round_up(2 * s, 16);
  ByteWriter lists;
  std::vector<std::uint16_t> list_starts;
  std::uint32_t triangles = 0;
  for (const auto& segment : part.segments) {
    list_starts.push_back(static_cast<std::uint16_t>(lists.size()));
    // A quadword holds four 4-byte entries, so 5 entries make 2 quadwords: 20 bytes of entries and
    // 12 of zeros. The count sits in a 16-byte header of its own, which keeps each list a multiple
    // of 16 long.
    const std::size_t quadwords = (segment.index_list.size() + 3) / 4;
    lists.u16(static_cast<std::uint16_t>(quadwords)).zeros(14);
    for (const auto& e : segment.index_list) lists.raw(e);
    lists.zeros(16 * quadwords - 4 * segment.index_list.size());
    triangles += taken_entries(segment.index_list);
  }

  ByteWriter out;
  out.fixed_text(part.texture, 24).f32(part.scalar).zeros(4);
  out.u32(static_cast<std::uint32_t>(s)).u32(part.triangle_count.value_or(triangles));
  out.u32(static_cast<std::uint32_t>(streams.size() + 73)).zeros(4).fixed_text(part.name, 32);
  out.raw(streams.bytes());
  for (std::uint16_t start : segment_starts) out.u16(start);
  out.zeros(h - 2 * s);
  // The first list starts at 0, so its offset is left out and the table holds s - 1 entries. The
  // padding below treats s == 0 apart because s - 1 would wrap.
  for (std::size_t k = 1; k < s; ++k) out.u16(list_starts[k]);
  out.zeros(h - 2 * (s == 0 ? 0 : s - 1));
  out.raw(lists.bytes());
  return out.take();
}

Bytes hsm_payload(const RigidPartSpec& part) {
  ByteWriter stream;
  for (const auto& batch : part.batches) {
    unpack(stream, v4_16, batch, [](ByteWriter& d, const RigidVertexSpec& v) {
      for (std::int16_t c : v.position) d.i16(c);
    });
    unpack(stream, v4_8, batch, [](ByteWriter& d, const RigidVertexSpec& v) {
      d.u8(static_cast<std::uint8_t>(v.normal[0])).u8(static_cast<std::uint8_t>(v.normal[1]));
      d.u8(static_cast<std::uint8_t>(v.normal[2])).u8(static_cast<std::uint8_t>(v.extra << 2));
    });
    unpack(stream, v2_16, batch, [](ByteWriter& d, const RigidVertexSpec& v) { d.i16(v.uv[0]).i16(v.uv[1]); });
  }
  ByteWriter out;
  out.fixed_text(part.texture, 16).u64(part.header_value).f32(part.scalar);
  out.u32(static_cast<std::uint32_t>(stream.size())).fixed_text(part.name, 32).raw(stream.bytes());
  return out.take();
}

// The size field covers the payload alone, not the 16 bytes of tag, size and zeros before it.
Bytes actor_subchunk(std::array<std::uint8_t, 4> tag, const Bytes& payload) {
  ByteWriter out;
  out.raw(tag).u32(static_cast<std::uint32_t>(payload.size())).zeros(8).raw(payload);
  return out.take();
}

namespace {

// Shared by both mesh kinds, which differ in tag and payload function. The name offset is taken
// after the last subchunk, so a mesh without parts has its name at 0.
template <class Part, class Payload>
ChunkData mesh_chunk(std::array<std::uint8_t, 4> tag, const std::string& name, const std::vector<Part>& parts,
                     Payload payload) {
  ByteWriter out;
  for (const auto& part : parts) out.raw(actor_subchunk(tag, payload(part)));
  const auto name_offset = static_cast<std::uint32_t>(out.size());
  out.raw(name).u8(0);
  return {out.take(), name_offset};
}

}  // namespace

ChunkData soft_mesh_chunk(const std::string& name, const std::vector<SoftPartSpec>& parts) {
  return mesh_chunk({'m', 't', '0', 0}, name, parts, mt0_payload);
}

ChunkData rigid_mesh_chunk(const std::string& name, const std::vector<RigidPartSpec>& parts) {
  return mesh_chunk({'h', 's', 'm', 0}, name, parts, hsm_payload);
}

}  // namespace brenvik::testkit
