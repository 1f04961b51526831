/*
 * Builds the binary parts of a test tile. The functions named for a chunk turn a spec into
 * ChunkData, the payload bytes plus the 32-bit value for the chunk header, and TileWriter::chunk
 * puts tag, size and value in front of them. Links to later parts are written as 0 and patched
 * once the target's position is known. prop_chunk nests a run of chunks inside one payload, while
 * outlier_tile assembles a complete tile.
 */
#include "brenvik/testkit/world/tile.hpp"

#include <cmath>

namespace brenvik::testkit::world {
namespace {

void put4(ByteWriter& w, const F4& v) {
  for (float f : v) w.f32(f);
}
void put3(ByteWriter& w, const F3& v) {
  for (float f : v) w.f32(f);
}

// One UNPACK entry: the VIF code (NUM in byte 2, the command in byte 3), its data, padding to 16.
void unpack(ByteWriter& w, std::uint8_t command, std::uint8_t count, const Bytes& data) {
  // The padding is measured from the code word, so its 4 bytes count: three 6-byte vertices give 4
  // + 18 = 22 bytes, padded to 32.
  const std::size_t start = w.size();
  w.u32((std::uint32_t{command} << 24) | (std::uint32_t{count} << 16)).raw(data);
  while ((w.size() - start) % 16 != 0) w.u8(0);
}

Bytes batch_bytes(const BatchSpec& batch, bool last, std::int32_t& length_out) {
  // The count goes into the 8-bit NUM field, so a batch may hold at most 255 vertices.
  const auto n = static_cast<std::uint8_t>(batch.vertices.size());
  Bytes positions, normals, uvs;
  ByteWriter p, c, t;
  for (const auto& v : batch.vertices) {
    p.i16(v.x).i16(v.y).i16(v.z);
    c.u8(v.b0).u8(v.b1).u8(v.b2);
    t.i16(v.u).i16(v.v);
  }
  ByteWriter entries;
  unpack(entries, 0x69, n, p.bytes());
  unpack(entries, 0x6A, n, c.bytes());
  unpack(entries, 0x65, n, t.bytes());
  // The 16 is the batch header written below. With 4 vertices the entries take 32 + 16 + 32 = 80
  // bytes, so length is 96 and the header stores 96 / 16 = 6.
  const auto length = static_cast<std::int32_t>(16 + entries.size());
  ByteWriter w;
  w.u32((0x69u << 24) | (2u << 16)).u16(n).u16(batch.colour ? 0x8000 : 0).u16(static_cast<std::uint16_t>(length / 16));
  // The link is the distance to the next batch; 0 in the last one ends the list.
  w.u16(0).i32(last ? 0 : length).raw(entries.bytes());
  length_out = length;
  return w.take();
}

}  // namespace

// Returns the offset where the chunk's 16-byte header starts. The stored size counts the payload
// alone, and no padding follows.
std::uint64_t TileWriter::chunk(std::string_view tag, std::span<const std::uint8_t> data, std::uint32_t value) {
  const std::uint64_t at = out_.size();
  out_.fixed_text(tag, 8).u32(static_cast<std::uint32_t>(data.size())).u32(value).raw(data);
  return at;
}

std::uint64_t TileWriter::chunk(std::string_view tag, const ChunkData& c) { return chunk(tag, c.data, c.value); }

ChunkData model_chunk(const ModelSpec& spec) {
  // Data: head, then the sub-models (header and batches each), then the attachment block, its
  // matrix and collision block, then the aux block. Links count from the first sub-model header.
  ByteWriter w;
  put4(w, spec.head);
  const std::size_t base = w.size();
  std::vector<std::size_t> link_at;
  for (std::size_t s = 0; s < spec.sub_models.size(); ++s) {
    const auto& sub = spec.sub_models[s];
    // This start is known only now, so the previous header's link is filled in here. If the first
    // sub-model has one 96-byte batch, the second starts at 16 + 96 = 112, and 112 is the link.
    if (s > 0) w.patch<std::int32_t>(link_at.back(), static_cast<std::int32_t>(w.size() - base));
    w.u16(sub.word_a).u16(sub.word_b).u32(0).u8(sub.byte_c).zeros(3);
    link_at.push_back(w.size());
    w.i32(0);
    for (std::size_t b = 0; b < sub.batches.size(); ++b) {
      std::int32_t length = 0;
      w.raw(batch_bytes(sub.batches[b], b + 1 == sub.batches.size(), length));
    }
  }
  std::uint32_t flags = 0;
  if (spec.attachment) {
    const auto& a = *spec.attachment;
    // A negative link on the last sub-model leads to the attachment instead of another sub-model:
    // -112 means 112 bytes from base. Without an attachment it stays 0, and without sub-models
    // there is no link to patch.
    if (!link_at.empty()) w.patch<std::int32_t>(link_at.back(), -static_cast<std::int32_t>(w.size() - base));
    if (a.header) {
      // The aux block follows the header directly; the matrix and collision block come after.
      flags |= 1;
      const std::size_t header = w.size();
      // The words are matrix offset, collision offset, collision size and a.word. The first three
      // stay 0 for absent parts, and offsets count from base.
      w.zeros(16);
      w.patch<std::uint32_t>(header + 12, a.word);
      if (a.aux) {
        w.raw(*a.aux);
        flags |= 2;
      }
      if (a.matrix) {
        w.patch<std::uint32_t>(header, static_cast<std::uint32_t>(w.size() - base));
        for (float f : *a.matrix) w.f32(f);
      }
      if (!a.collision.empty()) {
        w.patch<std::uint32_t>(header + 4, static_cast<std::uint32_t>(w.size() - base));
        w.patch<std::uint32_t>(header + 8, static_cast<std::uint32_t>(a.collision.size()));
        w.raw(a.collision);
      }
    } else if (a.aux) {
      // Without the header there is nowhere to record offsets, so matrix and collision are left
      // out and the aux block stands alone.
      w.raw(*a.aux);
      flags |= 2;
    }
  }
  while (w.size() < 48) w.u8(0);  // a model chunk holds at least 48 bytes
  // The id sits above the two flag bits: id 5 with header and aux gives 5 << 2 | 3 = 23.
  return {w.take(), (spec.id << 2) | flags};
}

BatchSpec strip_batch(const std::vector<std::array<std::int16_t, 3>>& points) {
  BatchSpec batch;
  for (std::size_t k = 0; k < points.size(); ++k) {
    // The 1024 step fits a signed 16-bit value for up to 32 points, since 31 * 1024 = 31744.
    VertexSpec v{points[k][0], points[k][1], points[k][2], 0, 127, 0, static_cast<std::int16_t>(k * 1024), 0};
    if (k >= 2) v.b2 = 1;
    if (k >= 2 && k % 2 == 1) v.b0 = 1;  // alternate windings along the strip
    batch.vertices.push_back(v);
  }
  return batch;
}

ChunkData instances_chunk(const std::vector<InstanceSpec>& instances) {
  ByteWriter w;
  for (const auto& i : instances) {
    put4(w, i.head);
    put3(w, i.scale);
    w.u32(0);
    put4(w, i.axis_x);
    put4(w, i.axis_y);
    put4(w, i.axis_z);
    put4(w, i.translation);
    w.u32(i.model).u32(0).u16(i.flags).u8(0).u8(i.kind).zeros(16).u32(i.id);
  }
  return {w.take(), static_cast<std::uint32_t>(instances.size())};
}

// Packs the scalars into the fourth column, with word in row 1 and set in row 2, unlike the
// argument order. The integers travel as floats and stay exact up to 2^24.
ProxySpec proxy(std::uint32_t prop, std::uint32_t set, F3 position, std::uint32_t word, bool enabled) {
  ProxySpec p;
  p.rows[0][3] = static_cast<float>(prop);
  p.rows[1][3] = static_cast<float>(word);
  p.rows[2][3] = static_cast<float>(set);
  p.rows[3] = {position[0], position[1], position[2], enabled ? 1.0f : 0.0f};
  return p;
}

ChunkData proxies_chunk(const std::vector<ProxySpec>& proxies) {
  ByteWriter w;
  for (const auto& p : proxies)
    for (const auto& row : p.rows) put4(w, row);
  return {w.take(), static_cast<std::uint32_t>(proxies.size())};
}

ChunkData stairs_chunk(const std::vector<StairSpec>& stairs) {
  ByteWriter w;
  for (const auto& s : stairs)
    for (int r = 0; r < 4; ++r) {
      put3(w, s.points[r]);
      w.f32(r == 0 ? s.code : r == 3 ? s.value : 0.0f);
    }
  return {w.take(), static_cast<std::uint32_t>(stairs.size())};
}

ChunkData connects_chunk(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& connects) {
  ByteWriter w;
  for (const auto& [a, b] : connects) w.u32(a).u32(b);
  return {w.take(), static_cast<std::uint32_t>(connects.size())};
}

ChunkData line_segs_chunk(const std::vector<LineSegSpec>& segs) {
  ByteWriter w;
  for (const auto& s : segs) w.f32(s.first).f32(s.second).u32(s.word);
  return {w.take(), static_cast<std::uint32_t>(segs.size())};
}

ChunkData lights_chunk(const LightsSpec& s) {
  ByteWriter w;
  put4(w, s.head_a);
  put4(w, s.head_b);
  put3(w, s.head_c);
  w.u32(0);
  // The heads take 48 bytes and the four words below 16, so records start at 64. Each record is 48
  // bytes, which puts the grid of a two-record chunk at 160.
  const std::uint32_t records_at = 64;
  const std::uint32_t grid_at = records_at + 48 * static_cast<std::uint32_t>(s.records.size());
  w.i32(s.records_offset_negative ? -1 : static_cast<std::int32_t>(records_at));
  w.i32(s.grid ? static_cast<std::int32_t>(grid_at) : -1);
  w.u32(static_cast<std::uint32_t>(s.records.size())).u32(0);
  for (const auto& r : s.records) {
    put3(w, r.params);
    w.u32(0);
    put3(w, r.position);
    w.f32(r.radius);
    put3(w, r.direction);
    w.f32(r.spot);
  }
  if (s.grid) {
    w.f32(s.grid->x).u32(0).f32(s.grid->z).u32(0).u32(s.grid->width).u32(s.grid->height).raw(s.grid->cells);
  }
  return {w.take(), 0};
}

ChunkData portals_chunk(const std::vector<PortalSpec>& portals, std::optional<std::size_t> loop_to) {
  ByteWriter w;
  std::vector<std::size_t> starts, next_at;
  for (const auto& p : portals) {
    starts.push_back(w.size());
    w.u32(static_cast<std::uint32_t>(p.vertices.size())).u32(p.word).f32(p.value);
    next_at.push_back(w.size());
    w.i32(0);
    for (const auto& v : p.vertices) put3(w, v), w.u32(0);
  }
  // A first portal with 4 vertices takes 16 + 4 * 16 = 80 bytes, so its link is 80. The last link
  // stays 0 unless loop_to is set.
  for (std::size_t i = 0; i + 1 < portals.size(); ++i)
    w.patch<std::int32_t>(next_at[i], static_cast<std::int32_t>(starts[i + 1]));
  // loop_to must be a valid index. Portal 0 starts at offset 0, so looping to it gives the same 0
  // as no loop.
  if (loop_to && !portals.empty()) w.patch<std::int32_t>(next_at.back(), static_cast<std::int32_t>(starts[*loop_to]));
  return {w.take(), 0};
}

ChunkData collision_chunk(const CollisionSpec& s) {
  ByteWriter w;
  for (const auto& v : s.vertices) put3(w, v);
  const auto lo = static_cast<std::uint32_t>(w.size());
  for (const auto& f : s.faces) put3(w, f.vector);
  const auto hi = static_cast<std::uint32_t>(w.size());
  for (const auto& f : s.faces) w.u16(f.attr);
  // An odd number of 16-bit attributes would leave the 32-bit flags off a 4-byte boundary.
  if (s.faces.size() % 2) w.u16(0xAAAA);
  for (const auto& f : s.faces) w.u32(f.flags);
  // Both offsets must fit 16 bits. Three vertices and one face put the vectors at 36 and the
  // attributes at 48, so the value is 36 | 48 << 16 = 0x300024.
  return {w.take(), lo | (hi << 16)};
}

ChunkData trees_chunk(const std::vector<std::string>& species, const std::vector<TreeSpec>& trees) {
  ByteWriter w;
  w.u32(static_cast<std::uint32_t>(species.size()));
  for (const auto& name : species) w.fixed_text(name, 32);
  for (const auto& t : trees) {
    put3(w, t.position);
    w.f32(t.params[0]).f32(t.params[1]).u32(0).u32(t.word).u16(t.species).u16(0);
  }
  return {w.take(), static_cast<std::uint32_t>(trees.size())};
}

ChunkData dyn_sim_chunk(const std::vector<DynSimSpec>& recordings) {
  ByteWriter w;
  for (const auto& r : recordings) {
    ByteWriter body;
    body.fixed_text("simhead", 8).u32(48).u32(0);
    body.u32(r.head_word).u32(static_cast<std::uint32_t>(r.entity_ids.size())).f32(r.frames).f32(r.fps).zeros(16);
    put3(body, r.origin);
    body.u32(0);
    // The padding is part of the stated size, so skipping by size lands on simfrm.
    const auto siment_size = static_cast<std::uint32_t>(8 * r.entity_ids.size() + r.siment_padding);
    body.fixed_text("siment", 8).u32(siment_size).u32(0);
    for (auto id : r.entity_ids) body.u32(id).u32(0);
    body.zeros(r.siment_padding);
    body.fixed_text("simfrm", 8).u32(static_cast<std::uint32_t>(16 * r.samples.size())).u32(0);
    for (const auto& s : r.samples) {
      for (auto v : s) body.i16(v);
      body.u16(0);
    }
    w.u32(r.id).u32(static_cast<std::uint32_t>(body.size())).zeros(8).raw(body.bytes());
  }
  return {w.take(), static_cast<std::uint32_t>(recordings.size())};
}

ChunkData road_blocks_chunk(const std::vector<std::optional<RoadBlockSpec>>& slots) {
  ByteWriter w;
  for (const auto& slot : slots) {
    if (!slot) {
      // An empty slot fills the same 36 bytes as a used one, so slot n stays at 36 * n, and the
      // header value counts it too.
      w.fill(36, 0xCC);
      continue;
    }
    put3(w, slot->position);
    w.u32(slot->word_a).u32(slot->word_b).u32(slot->value);
    const std::size_t name_at = w.size();
    w.fixed_text(slot->name, 8).zeros(3);
    std::uint8_t flags = slot->flags;
    if (slot->instance_id) {
      // The id overwrites the first four bytes of the name, and flag 0x04 tells that it is there.
      w.patch<std::uint32_t>(name_at, *slot->instance_id);
      flags |= 0x04;
    }
    w.u8(flags);
  }
  return {w.take(), static_cast<std::uint32_t>(slots.size())};
}

ChunkData file_end_chunk(const FileEndSpec& s) {
  ByteWriter w;
  put4(w, s.bounds);
  w.u32(s.end_word).raw(s.names);
  return {w.take(), s.value};
}

ChunkData prop_chunk(const PropSpec& spec) {
  TileWriter w;
  for (const auto& model : spec.models) w.chunk("model", model_chunk(model));
  // The set's value takes the place of the instance count, which still follows from the size at
  // 128 bytes per instance.
  for (const auto& [value, instances] : spec.sets) w.chunk("instanc", instances_chunk(instances).data, value);
  for (const auto& [value, tags] : spec.tags) {
    ByteWriter t;
    t.u32(0).u32(static_cast<std::uint32_t>(tags.size()));
    for (const auto& tag : tags) t.fixed_text(tag.name, 4).f32(tag.value).u16(tag.word).u16(0);
    w.chunk("tags", t.bytes(), value);
  }
  w.chunk("fileEnd", Bytes{});
  return {w.take(), spec.id};
}

Bytes outlier_tile(float x, float z, std::uint32_t section, const OutlierBarriers& barriers) {
  const float cx = x * 100, cz = z * 100;  // centimetres
  constexpr float far = 1e9f;               // 10,000 km
  CollisionSpec floor, wall;
  floor.vertices = {{cx - far, -3000, cz - far}, {cx + far, -3000, cz - far}, {cx, -3000, cz + far}};
  floor.faces = {{{0, 1, 0}, 0, 0x0002}};
  wall.vertices = {{cx - far, -3000, cz + 300000}, {cx + far, -3000, cz + 300000}, {cx, 20000, cz + 300000}};
  wall.faces = {{{0, 0, -1}, 0, 0x0002}};
  std::vector<LineSegSpec> zigzag;
  const float half = barriers.length * 50;  // centimetres
  // Drawing count strokes takes count + 1 points. They swing between -half and half, 2 km towards
  // -z and 1 m further each time: a length of 40 puts dx at -2000, 2000, -2000.
  for (std::uint32_t i = 0; i <= barriers.count; ++i) {
    const float dx = i % 2 ? half : -half, dz = -200000 - 100.0f * static_cast<float>(i);
    const double a = barriers.turn * 3.141592653589793 / 180, co = std::cos(a), si = std::sin(a);
    zigzag.push_back({cx + static_cast<float>(dx * co - dz * si), cz + static_cast<float>(dx * si + dz * co), 0});
  }
  TileWriter w;
  w.chunk("hcoll02", collision_chunk(floor));
  w.chunk("vcoll02", collision_chunk(wall));
  w.chunk("lineseg", line_segs_chunk(zigzag));
  w.chunk("fileEnd", file_end_chunk({{cx, 0, cz, 10000}, 0, "Grid" + std::to_string(section), section}));
  return w.take();
}

}  // namespace brenvik::testkit::world
