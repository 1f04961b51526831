#pragma once
// Builds RSC7 resources for tests: two segments filled block by block, addressed through
// resource pointers, then written with their flag words and a raw deflate stream.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit::gta5 {

inline constexpr std::uint64_t kSystemPointer = 0x50000000;
inline constexpr std::uint64_t kGraphicsPointer = 0x60000000;

// Raw deflate (no zlib or gzip wrapper) of the bytes.
Bytes raw_deflate(std::span<const std::uint8_t> data, int level = 6);

// A flags word whose segment size is the smallest page layout holding `size` bytes.
std::uint32_t flags_for_size(std::uint64_t size);

// The file: "RSC7", version, the two flag words, then the stream as given.
Bytes rsc7_file(std::uint32_t version, std::uint32_t system_flags, std::uint32_t graphics_flags,
                std::span<const std::uint8_t> stream);

enum class Segment { system, graphics };

class ResourceBuilder {
 public:
  // A zeroed block of `size` bytes, 16-byte aligned; returns its pointer.
  std::uint64_t block(Segment segment, std::size_t size);
  std::uint64_t system(std::size_t size) { return block(Segment::system, size); }
  std::uint64_t graphics(std::size_t size) { return block(Segment::graphics, size); }
  // A block holding the bytes.
  std::uint64_t bytes(Segment segment, std::span<const std::uint8_t> data);
  // A NUL-terminated text in the system segment.
  std::uint64_t text(std::string_view text);

  // Writes a value at a pointer that lies inside a block made here.
  template <class T>
  void put(std::uint64_t pointer, T value) {
    Bytes& seg = segment_of(pointer);
    const std::size_t at = offset_of(pointer);
    if (seg.size() < at + sizeof(T)) seg.resize(at + sizeof(T), 0);
    std::memcpy(seg.data() + at, &value, sizeof(T));
  }

  const Bytes& system_bytes() const { return system_; }
  const Bytes& graphics_bytes() const { return graphics_; }

  // The resource file with flag words that fit the segments.
  Bytes build(std::uint32_t version) const;

 private:
  Bytes& segment_of(std::uint64_t pointer);
  static std::size_t offset_of(std::uint64_t pointer);
  Bytes system_;
  Bytes graphics_;
};

}  // namespace brenvik::testkit::gta5
