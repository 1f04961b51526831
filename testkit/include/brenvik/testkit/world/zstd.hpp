#pragma once
// zstd frames and the versioned wrapper (magic, then a plain or compressed body) for synthetic
// world data files.

#include <cstdint>
#include <span>
#include <string_view>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit::world {

// One zstd frame; without `content_size` the header leaves the decoded size out, as a
// streaming writer does.
Bytes zstd_frame(std::span<const std::uint8_t> content, int level = 3, bool content_size = true);

enum class Payload { plain, zstd };

// The magic followed by the body, stored as it is or as one zstd frame.
Bytes versioned_file(std::string_view magic, std::span<const std::uint8_t> body, Payload payload);

inline constexpr std::string_view big2_magic = "BIG2";
inline constexpr std::string_view trn2_magic = "TRN2";
inline constexpr std::string_view carclu2_magic{"carclu2\0", 8};

}  // namespace brenvik::testkit::world
