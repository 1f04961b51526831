#pragma once
// The emulator's replacement-texture file names: "<texture hash>-<format>.dds|png" or
// "<texture hash>-<palette hash>-<format>.dds|png", each field a 64-bit hexadecimal number.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace brenvik::mods {

struct TextureNameParts {
  std::uint64_t texture_hash = 0;
  std::uint64_t palette_hash = 0;  // 0 for a name of two fields
  std::uint64_t format = 0;
  bool operator==(const TextureNameParts&) const = default;
};

// The fields of the path's final component, or none when it is no replacement texture name
// (not UTF-8, another extension, other than two or three fields, a field that is not hex).
std::optional<TextureNameParts> split_texture_name(std::string_view file_name);
std::optional<TextureNameParts> split_texture_name(const std::filesystem::path& path);

}  // namespace brenvik::mods
