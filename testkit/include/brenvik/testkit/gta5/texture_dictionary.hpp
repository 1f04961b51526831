#pragma once
// Texture dictionaries for tests: the dictionary structure with its hash and texture pointer
// lists, each texture with its name and texel data.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/gta5/resource_builder.hpp"

namespace brenvik::testkit::gta5 {

struct TextureSpec {
  std::string name;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t stride = 0;  // bytes per row of the top level
  std::uint32_t format = 0;
  std::uint8_t mip_count = 1;
  Bytes data;                 // all levels
  bool null_data = false;     // writes a null data pointer
  Segment data_segment = Segment::graphics;
};

struct DictionarySpec {
  std::vector<std::optional<TextureSpec>> textures;  // nothing: a null texture pointer
  std::vector<std::uint32_t> hashes;                 // one per texture unless a test wants otherwise
};

// The dictionary structure and its textures; returns the dictionary's pointer. `at` is a block
// of at least 0x40 bytes already made for it, or 0 to make one.
std::uint64_t write_texture_dictionary(ResourceBuilder& builder, const DictionarySpec& spec, std::uint64_t at = 0);

// A .ytd file: the dictionary at the start of the system segment.
Bytes texture_dictionary_file(const DictionarySpec& spec, std::uint32_t version = 13);

}  // namespace brenvik::testkit::gta5
