/*
 * Writes a texture dictionary into a resource: a 0x40-byte root that refers to an array of name
 * hashes and to an array of pointers, which in turn lead to the texture records.
 */
#include "brenvik/testkit/gta5/texture_dictionary.hpp"

namespace brenvik::testkit::gta5 {

namespace {

std::uint64_t write_texture(ResourceBuilder& b, const TextureSpec& t) {
  const std::uint64_t at = b.system(0x80);
  b.put<std::uint64_t>(at + 0x28, b.text(t.name));
  b.put<std::uint16_t>(at + 0x50, t.width);
  b.put<std::uint16_t>(at + 0x52, t.height);
  b.put<std::uint16_t>(at + 0x56, t.stride);
  b.put<std::uint32_t>(at + 0x58, t.format);
  b.put<std::uint8_t>(at + 0x5D, t.mip_count);
  // With null_data the pointer at 0x70 is not written.
  if (!t.null_data) b.put<std::uint64_t>(at + 0x70, b.bytes(t.data_segment, t.data));
  return at;
}

}  // namespace

// Passing 0 for `at` reserves a new root; otherwise it must already name 0x40 bytes in the
// builder. An empty list leaves its pointer and count untouched.
std::uint64_t write_texture_dictionary(ResourceBuilder& b, const DictionarySpec& spec, std::uint64_t at) {
  if (at == 0) at = b.system(0x40);
  if (!spec.hashes.empty()) {
    const std::uint64_t hashes = b.system(4 * spec.hashes.size());
    for (std::size_t i = 0; i < spec.hashes.size(); ++i) b.put<std::uint32_t>(hashes + 4 * i, spec.hashes[i]);
    b.put<std::uint64_t>(at + 0x20, hashes);
    b.put<std::uint16_t>(at + 0x28, static_cast<std::uint16_t>(spec.hashes.size()));
  }
  if (!spec.textures.empty()) {
    const std::uint64_t pointers = b.system(8 * spec.textures.size());
    // An absent texture keeps its slot, so later indices still match the hashes.
    for (std::size_t i = 0; i < spec.textures.size(); ++i)
      if (spec.textures[i]) b.put<std::uint64_t>(pointers + 8 * i, write_texture(b, *spec.textures[i]));
    b.put<std::uint64_t>(at + 0x30, pointers);
    b.put<std::uint16_t>(at + 0x38, static_cast<std::uint16_t>(spec.textures.size()));
  }
  return at;
}

Bytes texture_dictionary_file(const DictionarySpec& spec, std::uint32_t version) {
  ResourceBuilder b;
  // Reserving the root first puts it at the start of the system segment.
  write_texture_dictionary(b, spec, b.system(0x40));
  return b.build(version);
}

}  // namespace brenvik::testkit::gta5
