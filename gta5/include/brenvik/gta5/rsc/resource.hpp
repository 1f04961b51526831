#pragma once
// RSC7 resources: a 16-byte header and one raw deflate stream that inflates into the system
// segment (structures) and the graphics segment (vertex, index and texture data). Structures
// refer to each other through 64-bit resource pointers; every read here is bounds-tested.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/files.hpp"

namespace brenvik::gta5 {

struct Rsc7Resource {
  core::Bytes system;
  core::Bytes graphics;
  std::uint32_t version = 0;
};

// Where every reader finds its root structure.
inline constexpr std::uint64_t kSystemBase = 0x50000000;
inline constexpr std::uint64_t kGraphicsBase = 0x60000000;

// The most a resource may inflate to, both segments together: car pack resources hold a few
// megabytes, and a crafted stream or header must not turn a small file into gigabytes.
inline constexpr std::uint64_t kMaxResourceBytes = std::uint64_t{256} << 20;

// Bytes of a segment from its flags word (page size times page count), 0 to about 95 GB.
std::uint64_t segment_size(std::uint32_t flags);

// Tests the header and inflates the body. `limit` caps the declared segments and the inflated
// output alike (tests pass a small one).
core::Result<Rsc7Resource> inflate_rsc7(std::span<const std::uint8_t> file,
                                        std::uint64_t limit = kMaxResourceBytes);

// The `length` bytes at `pointer` in the segment it addresses.
core::Result<std::span<const std::uint8_t>> resolve_rsc_pointer(const Rsc7Resource& resource,
                                                                std::uint64_t pointer, std::uint64_t length);

core::Result<std::uint8_t> read_u8(const Rsc7Resource& resource, std::uint64_t pointer);
core::Result<std::uint16_t> read_u16(const Rsc7Resource& resource, std::uint64_t pointer);
core::Result<std::uint32_t> read_u32(const Rsc7Resource& resource, std::uint64_t pointer);
core::Result<std::uint64_t> read_u64(const Rsc7Resource& resource, std::uint64_t pointer);
core::Result<std::vector<float>> read_f32s(const Rsc7Resource& resource, std::uint64_t pointer, std::size_t count);

// Arrays: a null pointer or a count of 0 gives an empty list without resolving anything.
core::Result<std::vector<std::uint16_t>> read_u16_array(const Rsc7Resource& resource, std::uint64_t pointer,
                                                        std::uint64_t count);
core::Result<std::vector<std::uint32_t>> read_u32_array(const Rsc7Resource& resource, std::uint64_t pointer,
                                                        std::uint64_t count);
core::Result<std::vector<std::uint64_t>> read_u64_array(const Rsc7Resource& resource, std::uint64_t pointer,
                                                        std::uint64_t count);

// A NUL-terminated text of at most 1025 bytes, decoded as lossy UTF-8; null gives empty text.
inline constexpr std::size_t kMaxResourceString = 1025;
core::Result<std::string> read_c_string(const Rsc7Resource& resource, std::uint64_t pointer);

// What one parse may copy out of a resource. Records can point at the same data many times over
// (a pointer array repeating one texture or geometry), so every reader charges what it copies
// and stops when a small file would make much more than it holds.
class ReadBudget {
 public:
  explicit ReadBudget(const Rsc7Resource& resource)
      : remaining_(4 * (std::uint64_t{resource.system.size()} + resource.graphics.size()) + (std::uint64_t{1} << 20)) {}
  core::Result<void> spend(std::uint64_t bytes);

 private:
  std::uint64_t remaining_;
};

}  // namespace brenvik::gta5
