#include "brenvik/mods/bin/mods/dress.hpp"

#include <algorithm>
#include <system_error>

#include "brenvik/core/files.hpp"
#include "brenvik/core/ron/read.hpp"

namespace brenvik::mods::tool {

namespace ron = core::ron;

// Found by the notation's typed reader through the record's namespace.
core::Result<void> read(ron::Parser& p, Dress& out);
core::Result<void> read(ron::Parser& p, Dress& out) {
  return ron::read_record(p, "Dress",
                          {ron::field("hide_parts", out.hide_parts), ron::field("hide_textures", out.hide_textures),
                           ron::field("add", out.add)});
}

namespace {

// The file names of a folder's entries that `keep` accepts, as sorted paths; an unreadable folder
// gives none.
template <class Keep>
std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder, Keep keep) {
  std::vector<std::filesystem::path> paths;
  auto entries = core::list_dir(folder);
  if (!entries) return paths;
  for (const core::DirEntry& entry : *entries)
    if (keep(entry.name)) paths.push_back(entry.path);
  std::ranges::sort(paths);
  return paths;
}

}  // namespace

bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code ec;
  const auto resolved_root = std::filesystem::weakly_canonical(root, ec);
  if (ec) return false;
  const auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  auto [root_end, path_end] = std::ranges::mismatch(resolved_root, resolved);
  return root_end == resolved_root.end();
}

core::Result<Dress> read_dress(std::string_view text) { return ron::parse<Dress>(text); }

std::optional<std::filesystem::path> dress_model_path(const std::filesystem::path& data_ee, std::string_view entry) {
  // Dresses written on Windows may separate with backslashes.
  std::string text(entry);
  std::ranges::replace(text, '\\', '/');
  const std::filesystem::path relative(text);
  if (text.empty() || relative.has_root_path()) return std::nullopt;
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  const std::filesystem::path path = (data_ee / relative).lexically_normal();
  // Links inside the mod may not lead out of its data/ee folder either.
  if (!resolves_inside(path, data_ee)) return std::nullopt;
  return path;
}

std::vector<std::filesystem::path> list_model_files(const std::filesystem::path& folder) {
  return list_files(folder, [](std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    return extension == "glb" || extension == "gltf";
  });
}

std::vector<std::filesystem::path> list_dress_files(const std::filesystem::path& folder) {
  return list_files(folder, [](std::string_view name) { return name.ends_with(".dress.ron"); });
}

}  // namespace brenvik::mods::tool
