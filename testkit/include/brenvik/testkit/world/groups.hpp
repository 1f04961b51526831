#pragma once
// Writer of "bigfiles/groups.dat" in the plain form ("BIG" and a NUL) and the BIG2 form.
// Centres are the file's own values: i16 units of 32 cm in the plain form, i32 cm in BIG2.

#include <cstdint>
#include <vector>

#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/world/zstd.hpp"

namespace brenvik::testkit::world {

struct GroupRecord {
  std::int32_t centre_x = 0, centre_z = 0;
  // Fields whose meaning is not known, written as given.
  std::uint16_t word_a = 0, word_b = 0;  // plain form only
  std::uint32_t value_c = 0, value_d = 0;
};

struct CellRecord {
  std::int32_t centre_x = 0, centre_z = 0;
  std::uint32_t group = 0;  // 0: the cell has no group
  std::uint32_t value_b = 0;  // value_b, value_c: meaning not known, written as given
  std::uint16_t value_c = 0;
};

struct GroupsSpec {
  std::uint32_t first_tile = 0;
  std::uint32_t last_tile = 0;
  std::vector<GroupRecord> groups;
  std::vector<CellRecord> cells;  // written as given: last - first + 1 of them in a sound file
  std::uint32_t table_entries = 0;  // plain form: the 16-bit table that readers skip
  std::uint32_t version = 1;        // BIG2 form
};

Bytes groups_plain(const GroupsSpec& spec);
// The BIG2 body starting with its version word, and the whole file.
Bytes groups_big2_body(const GroupsSpec& spec);
Bytes groups_big2(const GroupsSpec& spec, Payload payload);

}  // namespace brenvik::testkit::world
