/*
 * Serialises a GroupsSpec into two binary layouts. The plain one packs most values into 16 bits
 * and carries an extra table; the big2 one uses 32-bit values, drops word_a, word_b and the table,
 * and can be wrapped by versioned_file.
 */
#include "brenvik/testkit/world/groups.hpp"

namespace brenvik::testkit::world {
namespace {

}  // namespace

Bytes groups_plain(const GroupsSpec& spec) {
  ByteWriter w;
  w.raw(std::string_view("BIG\0", 4)).u32(spec.first_tile).u32(spec.last_tile);
  w.u32(static_cast<std::uint32_t>(spec.groups.size())).u32(spec.table_entries).zeros(8);
  for (const auto& g : spec.groups) {
    // The casts drop high bits silently, so values must fit 16 bits to survive.
    w.u16(g.word_a).u16(g.word_b).u16(static_cast<std::uint16_t>(g.value_c)).u16(static_cast<std::uint16_t>(g.value_d));
    w.i16(static_cast<std::int16_t>(g.centre_x)).i16(static_cast<std::int16_t>(g.centre_z));
  }
  // Each entry shows its own index: entry 3 is 0xA003. The pattern wraps to 0 at index 0x6000.
  for (std::uint32_t i = 0; i < spec.table_entries; ++i) w.u16(static_cast<std::uint16_t>(0xA000 + i));
  for (const auto& c : spec.cells) {
    w.i16(static_cast<std::int16_t>(c.centre_x)).i16(static_cast<std::int16_t>(c.centre_z));
    w.u16(static_cast<std::uint16_t>(c.group)).u16(static_cast<std::uint16_t>(c.value_b)).u16(c.value_c);
  }
  return w.take();
}

Bytes groups_big2_body(const GroupsSpec& spec) {
  ByteWriter w;
  w.u32(spec.version).u32(spec.first_tile).u32(spec.last_tile).u32(static_cast<std::uint32_t>(spec.groups.size()));
  for (const auto& g : spec.groups) w.u32(g.value_c).u32(g.value_d).i32(g.centre_x).i32(g.centre_z);
  for (const auto& c : spec.cells) {
    // The fixed last word brings each cell record to 20 bytes.
    w.i32(c.centre_x).i32(c.centre_z).u32(c.group).u32(c.value_b).u16(c.value_c).u16(0xEEEE);
  }
  return w.take();
}

Bytes groups_big2(const GroupsSpec& spec, Payload payload) {
  return versioned_file(big2_magic, groups_big2_body(spec), payload);
}

}  // namespace brenvik::testkit::world
