/*
 * Decodes the fixed-layout records inside a tile's chunks into typed values. Readers of counted
 * chunks check the length the header value implies before they allocate or read; lights and
 * portals instead follow offsets stored in their own data and check each one before use. A prop is
 * a nested chunk list, so its reader walks the chunks again and joins tag lists to instance sets
 * at the end. The small vector helpers and read_tile_instance check nothing and rely on their
 * callers for bounds.
 */
#include "world/tile_records.hpp"

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;
using core::Result;

Vec4 vec4_at(const std::uint8_t* p) { return {load_le<float>(p), load_le<float>(p + 4), load_le<float>(p + 8), load_le<float>(p + 12)}; }
Vec3 vec3_at(const std::uint8_t* p) { return {load_le<float>(p), load_le<float>(p + 4), load_le<float>(p + 8)}; }

// N records of `record` bytes, N the chunk's header value.
Result<void> check_records(const TileChunk& chunk, std::string_view what, std::uint64_t record) {
  // The 64-bit record size makes this a 64-bit product, so a large count cannot wrap to a small
  // length. Bytes beyond the last record are accepted.
  const std::uint64_t length = record * chunk.value;
  if (length > chunk.size) return overrun(what, 0, length, chunk.size);
  return {};
}

}  // namespace

// The caller must ensure that 128 bytes are readable from `at`, since the id ends at byte 127.
TileInstance read_tile_instance(std::span<const std::uint8_t> buffer, std::uint64_t at) {
  const std::uint8_t* p = buffer.data() + at;
  TileInstance instance;
  instance.head = vec4_at(p);
  instance.scale = vec3_at(p + 16);
  instance.axis_x = vec4_at(p + 32);
  instance.axis_y = vec4_at(p + 48);
  instance.axis_z = vec4_at(p + 64);
  instance.translation = vec4_at(p + 80);
  const std::uint32_t model = load_le<std::uint32_t>(p + 96);
  // All bits set means no model, which leaves the optional empty.
  if (model != 0xFFFFFFFFu) instance.model = model;
  instance.flags = load_le<std::uint16_t>(p + 104);
  instance.kind = p[107];
  instance.id = load_le<std::uint32_t>(p + 124);
  return instance;
}

Result<std::vector<TileProxy>> read_proxies(const TileChunk& chunk) {
  BRENVIK_CHECK(check_records(chunk, "proxy", 64));
  std::vector<TileProxy> proxies(chunk.value);
  for (std::uint32_t i = 0; i < chunk.value; ++i) {
    const std::uint8_t* p = chunk.data.data() + 64 * std::size_t{i};
    const Vec4 r0 = vec4_at(p), r1 = vec4_at(p + 16), r2 = vec4_at(p + 32), r3 = vec4_at(p + 48);
    TileProxy& proxy = proxies[i];
    // The fourth float of each row carries a separate field, not part of the matrix, so the fixed
    // column 0, 0, 0, 1 takes its place.
    proxy.transform = {r0[0], r0[1], r0[2], 0, r1[0], r1[1], r1[2], 0, r2[0], r2[1], r2[2], 0, r3[0], r3[1], r3[2], 1};
    // These integers are stored as floats. A plain cast of an out-of-range float is undefined in
    // C++, hence the saturating one.
    proxy.prop = core::saturate_cast<std::uint32_t>(r0[3]);
    proxy.word = core::saturate_cast<std::uint32_t>(r1[3]);
    proxy.set = core::saturate_cast<std::uint32_t>(r2[3]);
    // The signed type matters: -1 counts as enabled, whereas saturating to unsigned would turn it
    // into 0.
    proxy.enabled = core::saturate_cast<std::int32_t>(r3[3]) != 0;
  }
  return proxies;
}

Result<std::vector<TileStair>> read_stairs(const TileChunk& chunk) {
  BRENVIK_CHECK(check_records(chunk, "stairs", 64));
  std::vector<TileStair> stairs(chunk.value);
  for (std::uint32_t i = 0; i < chunk.value; ++i) {
    const std::uint8_t* p = chunk.data.data() + 64 * std::size_t{i};
    TileStair& stair = stairs[i];
    // Points lie 16 bytes apart but use 12. The gap after the first holds the code and the gap
    // after the last holds the value.
    for (int r = 0; r < 4; ++r) stair.points[r] = vec3_at(p + 16 * r);
    stair.value = load_le<float>(p + 60);
    stair.code = core::saturate_cast<std::uint8_t>(load_le<float>(p + 12));
  }
  return stairs;
}

Result<std::vector<TileConnect>> read_connects(const TileChunk& chunk) {
  BRENVIK_CHECK(check_records(chunk, "connect", 8));
  std::vector<TileConnect> connects(chunk.value);
  for (std::uint32_t i = 0; i < chunk.value; ++i) {
    const std::uint8_t* p = chunk.data.data() + 8 * std::size_t{i};
    connects[i] = {load_le<std::uint32_t>(p), load_le<std::uint32_t>(p + 4)};
  }
  return connects;
}

// The 64-byte head holds two offsets from the start of the data, one to the light records and one
// to the grid. A negative offset means that part is absent and leaves its fields at their
// defaults.
Result<TileLights> read_lights(std::span<const std::uint8_t> data) {
  const std::uint64_t size = data.size();
  if (size < 64) return overrun("lights", 0, 0x40, size);
  const std::uint8_t* p = data.data();
  TileLights lights;
  lights.head_a = vec4_at(p);
  lights.head_b = vec4_at(p + 16);
  lights.head_c = vec3_at(p + 32);
  const std::int32_t records = load_le<std::int32_t>(p + 48);
  const std::int32_t grid = load_le<std::int32_t>(p + 52);
  const std::uint32_t count = load_le<std::uint32_t>(p + 56);
  // This applies even when there are no records to read. It also keeps 48 * count small, at most
  // 48 * 255 = 12240.
  if (count >= 256) return core::fail("lights: count {}", count);
  if (records >= 0) {
    const std::uint64_t at = static_cast<std::uint64_t>(records);
    // With records at 64 and a count of 2, the data must reach 64 + 96 = 160 bytes.
    if (at + 48 * std::uint64_t{count} > size) return overrun("light records", at, 48 * count, size);
    lights.records.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* r = p + at + 48 * i;
      lights.records[i] = {vec3_at(r), vec3_at(r + 16), load_le<float>(r + 28), vec3_at(r + 32), load_le<float>(r + 44)};
    }
  }
  if (grid >= 0) {
    const std::uint64_t at = static_cast<std::uint64_t>(grid);
    if (at + 24 > size) return overrun("light grid", at, 0x18, size);
    lights.grid_x = load_le<float>(p + at);
    lights.grid_z = load_le<float>(p + at + 8);
    lights.grid_width = load_le<std::uint32_t>(p + at + 16);
    lights.grid_height = load_le<std::uint32_t>(p + at + 20);
    // One byte per cell follows a 24-byte grid header. The product of two 32-bit sizes fits in 64
    // bits and leaves room for the offset, which is below 2^31, so the sum in the next check
    // cannot wrap. A 3 by 2 grid at 64 needs 64 + 24 + 6 = 94 bytes.
    const std::uint64_t cells = std::uint64_t{lights.grid_width} * lights.grid_height;
    if (at + 24 + cells > size) return overrun("light grid cells", at + 24, cells, size);
    lights.cells.assign(p + at + 24, p + at + 24 + cells);
  }
  return lights;
}

// Follows a linked list of portals. Each header gives the offset of the next one from the start of
// the data, and zero or a negative value ends the list. The first portal is required, so empty
// data fails as an overrun.
Result<std::vector<TilePortal>> read_portals(std::span<const std::uint8_t> data) {
  const std::uint64_t size = data.size();
  std::vector<TilePortal> portals;
  std::uint64_t at = 0;
  while (true) {
    if (at + 16 > size) return overrun("portal", at, 0x10, size);
    const std::uint8_t* p = data.data() + at;
    const std::uint32_t count = load_le<std::uint32_t>(p);
    // Checked before the size test so that 16 * count stays bounded in the arithmetic and the
    // error text.
    if (count > max_portal_vertices) return core::fail("portal at {:#x}: {} vertices", at, count);
    if (at + 16 + 16 * std::uint64_t{count} > size) return overrun("portal vertices", at + 16, 16 * count, size);
    TilePortal portal;
    portal.word = load_le<std::uint32_t>(p + 4);
    portal.value = load_le<float>(p + 8);
    for (std::uint32_t v = 0; v < count; ++v) portal.vertices.push_back(vec3_at(p + 16 + 16 * v));
    portals.push_back(std::move(portal));
    const std::int32_t next = load_le<std::int32_t>(p + 12);
    // Testing for the end first lets a list of exactly max_portals entries succeed.
    if (next <= 0) return portals;
    // A list that loops would never end: 4096 portals is the most a chunk holds.
    if (portals.size() == max_portals) return core::fail("portal list does not terminate");
    at = static_cast<std::uint64_t>(next);
  }
}

namespace {

Result<std::vector<TileTag>> read_tags(const TileChunk& chunk) {
  if (chunk.size < 8) return overrun("tags", 0, 0x8, chunk.size);
  // Widened to 64 bits so that 12 * count cannot wrap past the size check.
  const std::uint64_t count = load_le<std::uint32_t>(chunk.data.data() + 4);
  if (8 + 12 * count > chunk.size) return overrun("tags", 0x8, 12 * count, chunk.size);
  std::vector<TileTag> tags(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = chunk.data.data() + 8 + 12 * i;
    // A name may use all four bytes, so it is decoded whole and its padding nuls are stripped
    // afterwards.
    std::string name = core::decode_utf8_lossy(std::span(p, 4));
    while (!name.empty() && name.back() == '\0') name.pop_back();
    tags[i] = {std::move(name), load_le<float>(p + 4), load_le<std::uint16_t>(p + 8)};
  }
  return tags;
}

Result<TileProp> read_prop_chunks(const TileChunk& chunk) {
  TileProp prop;
  prop.id = chunk.value;
  const std::span<const std::uint8_t> data = chunk.data;
  // Held back until all chunks are read, because a tags chunk may come before the instance set it
  // belongs to.
  std::vector<std::pair<std::uint32_t, std::vector<TileTag>>> tag_lists;
  for (const TileChunk& sub : BRENVIK_TRY(walk_tile_chunks(data))) {
    if (sub.tag == "tags") {
      tag_lists.emplace_back(sub.value, BRENVIK_TRY(read_tags(sub)));
    } else if (sub.tag == "model") {
      // Offsets of the inner chunks count from the start of the prop's data, so that span is
      // passed on instead of the tile's bytes.
      auto model = BRENVIK_TRY_CTX(parse_tile_model(data, sub),
                                   fmt::format("prop {}: model at {:#x}", chunk.value, sub.offset));
      // Copied out before the model is moved into the map. A later model with the same id replaces
      // the earlier one.
      const std::uint32_t id = model.id;
      prop.models.insert_or_assign(id, std::move(model));
    } else if (sub.tag == "instanc") {
      if (sub.size % tile_instance_record != 0)
        return core::fail("prop {}: instanc size {:#x}", chunk.value, sub.size);
      PropInstanceSet set;
      set.value = sub.value;
      for (std::uint64_t at = sub.offset + 16; at < sub.offset + 16 + sub.size; at += tile_instance_record) {
        // The word at 96 is kept raw here, so 0xFFFFFFFF stays a number. The optional copy inside
        // the instance is then cleared, leaving one place to look.
        PropInstance instance{load_le<std::uint32_t>(data.data() + at + 96), read_tile_instance(data, at)};
        instance.instance.model.reset();
        set.instances.push_back(std::move(instance));
      }
      prop.sets.push_back(std::move(set));
    }
  }
  // A list goes to the first set with its value. Later sets with that value get no tags from it, a
  // list without a set is dropped, and of two lists with the same value the later one stays.
  for (auto& [value, tags] : tag_lists) {
    for (auto& set : prop.sets) {
      if (set.value != value) continue;
      set.tags = std::move(tags);
      break;
    }
  }
  return prop;
}

}  // namespace

Result<TileProp> read_prop(const TileChunk& chunk) {
  return core::context(read_prop_chunks(chunk), fmt::format("lodmod chunk at {:#x}", chunk.offset));
}

}  // namespace brenvik::assets
