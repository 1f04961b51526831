#pragma once
// The requirement list of an actor file ("XML_req"): a run of records, each a u16 kind code with
// zero, one or two NUL-terminated texts.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

// By `code`: 0, 1, 2 and 6 hold one text; 3 and 4 two texts; 5 two texts and the u64 at record
// +4 and the u32 at record +12; 7 nothing; 8 and above are unknown kinds, kept by their code.
struct XmlReqEntry {
  std::uint16_t code = 0;
  std::vector<std::string> texts;
  std::uint64_t wide = 0;    // code 5 only
  std::uint32_t narrow = 0;  // code 5 only
  bool operator==(const XmlReqEntry&) const = default;
};

core::Result<std::vector<XmlReqEntry>> read_xml_req(std::span<const std::uint8_t> data);

}  // namespace brenvik::assets
