#pragma once
// The extracted car pack folder: which folder holds the .yft models, whether a model is there,
// and the order in which GTA V data files of one name are read.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace brenvik::gta5 {

// The folder's "stream" subfolder when it lists a .yft entry, else the folder itself when it
// does, else nothing.
std::optional<std::filesystem::path> find_pack_stream_dir(const std::filesystem::path& folder);

// The models folder's parent when its last component is "stream" in any ASCII case, else the
// models folder itself.
std::filesystem::path pack_root(const std::filesystem::path& models_folder);

// Whether "<model>.yft" in the models folder is an existing regular file (links followed).
bool pack_has_model(const std::filesystem::path& models_folder, std::string_view model);

// Data files named like `file_name` in reading order: those of the data folder's tree sorted
// by path, the ones whose file name contains "update" last, then the pack root's own file.
std::vector<std::filesystem::path> collect_meta_files(const std::optional<std::filesystem::path>& data_folder,
                                                      const std::filesystem::path& pack_root,
                                                      std::string_view file_name);

}  // namespace brenvik::gta5
