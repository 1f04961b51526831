/*
 * Reads a run of records, each with a 16-byte header whose first 16 bits choose what follows: one
 * text, two texts or nothing. The reader hands the text helper an offset that it moves past each
 * text, and that offset becomes the start of the next record. Fewer than 16 bytes left over end
 * the loop without an error.
 */
#include "brenvik/assets/bnt/actor/xml_req.hpp"

#include <algorithm>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {

namespace {

constexpr std::size_t record_header_size = 16;

// A NUL-terminated text at `at`, padded with zeros to a multiple of 4 bytes from its start;
// `at` moves past the padding.
core::Result<std::string> read_text(std::span<const std::uint8_t> data, std::size_t& at) {
  if (at > data.size()) return core::fail("XML_req string out of range");
  const auto begin = data.begin() + static_cast<std::ptrdiff_t>(at);
  const auto nul = std::find(begin, data.end(), std::uint8_t{0});
  if (nul == data.end()) return core::fail("unterminated XML_req string");
  const std::size_t length = static_cast<std::size_t>(nul - begin);
  std::string text = core::decode_utf8_lossy(data.subspan(at, length));
  // Counts the NUL, then rounds up: length 3 moves 4 bytes, length 4 moves 8. The padding may
  // carry `at` past the end, which the range check catches on the next read.
  at += (length + 1 + 3) / 4 * 4;
  return text;
}

}  // namespace

core::Result<std::vector<XmlReqEntry>> read_xml_req(std::span<const std::uint8_t> data) {
  std::vector<XmlReqEntry> entries;
  std::size_t pos = 0;
  while (pos + record_header_size <= data.size()) {
    XmlReqEntry entry;
    entry.code = core::load_le<std::uint16_t>(data.data() + pos);
    std::size_t text = pos + record_header_size;
    switch (entry.code) {
      case 0: case 1: case 2: case 6:
        entry.texts.push_back(BRENVIK_TRY(read_text(data, text)));
        pos = text;
        break;
      case 5:
        entry.wide = core::load_le<std::uint64_t>(data.data() + pos + 4);
        entry.narrow = core::load_le<std::uint32_t>(data.data() + pos + 12);
        [[fallthrough]];
      case 3: case 4:
        entry.texts.push_back(BRENVIK_TRY(read_text(data, text)));
        entry.texts.push_back(BRENVIK_TRY(read_text(data, text)));
        pos = text;
        break;
      case 7:
        pos += record_header_size;
        break;
      default:
        // An unknown code moves on by 4 bytes, not a whole header, and still adds an entry without
        // texts.
        pos += 4;
        break;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace brenvik::assets
