/*
 * Locates a car pack's parts on disk: the folder with its .yft models, the root above it, and the
 * meta files in reading order. That order is a rule for the handling reader, where a later file
 * overwrites an earlier one. A folder that cannot be listed counts as empty and is not reported.
 */
#include "brenvik/gta5/pack/pack_folder.hpp"

#include <algorithm>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::gta5 {

namespace fs = std::filesystem;

namespace {

// "yft" after the last '.', in any ASCII case, with something before that '.'.
bool has_yft_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return core::equals_ignoring_ascii_case(name.substr(dot + 1), "yft");
}

bool lists_fragment(const fs::path& folder) {
  const auto entries = core::list_dir(folder);
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(), [](const auto& e) { return has_yft_extension(e.name); });
}

// Matches by the end of the name, so "vehicles.meta" also finds "dlc_vehicles.meta". Entries whose
// metadata cannot be read are passed over.
void walk(const fs::path& folder, std::string_view file_name, std::vector<fs::path>& found) {
  const auto entries = core::list_dir(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const auto kind = core::link_metadata(entry.path);
    if (!kind) continue;
    // Links to folders are not followed, so that the walk always ends.
    if (kind->kind == core::FileKind::folder) {
      walk(entry.path, file_name, found);
      continue;
    }
    if (!core::is_valid_utf8(entry.name)) continue;
    if (entry.name.ends_with(file_name)) found.push_back(entry.path);
  }
}

bool is_existing_file(const fs::path& path) {
  const auto meta = core::metadata(path);
  return meta && meta->kind == core::FileKind::file;
}

}  // namespace

// The "stream" subfolder is tried first and wins even if the folder itself also holds models.
std::optional<fs::path> find_pack_stream_dir(const fs::path& folder) {
  for (const auto& candidate : {folder / "stream", folder})
    if (lists_fragment(candidate)) return candidate;
  return std::nullopt;
}

fs::path pack_root(const fs::path& models_folder) {
  // A path with a trailing slash has no file name; its parent_path is the same folder without the
  // slash. Without this step "pack/stream/" would not be recognised as a stream folder.
  const fs::path folder = models_folder.has_filename() ? models_folder : models_folder.parent_path();
  if (core::equals_ignoring_ascii_case(folder.filename().string(), "stream")) return folder.parent_path();
  return folder;
}

bool pack_has_model(const fs::path& models_folder, std::string_view model) {
  return is_existing_file(models_folder / (std::string(model) + ".yft"));
}

std::vector<fs::path> collect_meta_files(const std::optional<fs::path>& data_folder, const fs::path& root,
                                         std::string_view file_name) {
  std::vector<fs::path> files;
  if (data_folder) walk(*data_folder, file_name, files);
  // Component by component, each by its bytes.
  std::sort(files.begin(), files.end());
  // Files whose own name says "update" are read after the others, so that they win.
  std::stable_partition(files.begin(), files.end(),
                        [](const fs::path& p) { return p.filename().string().find("update") == std::string::npos; });
  // The root's own file must have exactly this name. It goes last, after the "update" files, so
  // its values win over all others. If the data folder contains the root, the file can be listed
  // twice, and the last reading counts.
  const fs::path own = root / file_name;
  if (is_existing_file(own)) files.push_back(own);
  return files;
}

}  // namespace brenvik::gta5
