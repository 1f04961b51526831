#pragma once
// Cast dresses: `data/ee/cast/<name>.dress.ron` in a mod hides parts and textures of one of the
// game's cast models and adds glTF models to it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::mods::tool {

struct Dress {
  std::vector<std::uint32_t> hide_parts;
  std::vector<std::uint16_t> hide_textures;
  std::vector<std::string> add;  // .glb or .gltf files, relative to the mod's data/ee folder
  bool operator==(const Dress&) const = default;
};

// One record, `Dress` in front of it or not; every field may be left out. The error is the
// notation reader's, at its line and column.
core::Result<Dress> read_dress(std::string_view text);

// The file an `add` entry names below the mod's data/ee folder, in its normal form (one path for
// every spelling of the same file); none when the entry is not a
// relative path that stays inside that folder, also after following links.
std::optional<std::filesystem::path> dress_model_path(const std::filesystem::path& data_ee, std::string_view entry);

// Whether the path, with its links followed, lies inside the folder (itself resolved).
bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The folder's entries whose extension is exactly "glb" or "gltf", sorted by path.
std::vector<std::filesystem::path> list_model_files(const std::filesystem::path& folder);
// The folder's entries whose name ends with ".dress.ron", sorted by path.
std::vector<std::filesystem::path> list_dress_files(const std::filesystem::path& folder);

}  // namespace brenvik::mods::tool
