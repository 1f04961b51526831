#pragma once
// Writes small ISO9660 images that ISO tools accept: a primary volume descriptor (or a descriptor
// of another type) with its dates and file structure version 1, a terminator, the two path
// tables, folders with "." and ".." records, and files, each in whole 2048-byte sectors.
// Names are written exactly as given ("PACK_EE.PAK;1", "pack_ee.pak"), so tests choose the case
// and the version suffix. A folder's records are in ECMA-119's order (by name, then extension,
// each compared as if padded with spaces, then by version, highest first), unless a test asks for
// the order given. The layout is returned with the bytes, so that a test can damage chosen
// records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit::disc {

inline constexpr std::size_t kIsoSector = 2048;

struct IsoNode {
  std::string name;
  Bytes data;                     // a file's contents
  std::vector<IsoNode> children;  // a folder's entries
  bool folder = false;

  static IsoNode file(std::string name, Bytes data);
  static IsoNode file(std::string name, std::string_view text);
  static IsoNode dir(std::string name, std::vector<IsoNode> children);
};

// Whether `a` comes before `b` among a folder's records in ECMA-119's order.
bool iso_record_before(std::string_view a, std::string_view b);

struct IsoImage {
  Bytes bytes;
  std::uint64_t root_offset = 0;  // byte offset of the root folder's extent
  std::uint32_t root_size = 0;
  // Byte offsets (in the image) of the root's records after "." and "..", in order.
  std::vector<std::uint64_t> root_records;
};

class IsoWriter {
 public:
  IsoWriter& add(IsoNode node);
  IsoWriter& add_file(std::string name, Bytes data);
  IsoWriter& add_file(std::string name, std::string_view text);
  // The type byte of the descriptor in sector 16 (1: primary volume descriptor).
  IsoWriter& descriptor_type(std::uint8_t type);
  // Every folder's records in the order the entries were added, which the standard does not allow
  // but which readers meet.
  IsoWriter& records_in_given_order();

  IsoImage build() const;

 private:
  std::vector<IsoNode> root_;
  std::uint8_t descriptor_type_ = 1;
  bool sorted_ = true;
};

}  // namespace brenvik::testkit::disc
