#pragma once
// File operations of the vehicle build that core's file service does not offer: whole-file
// writes in place (the build's own outputs, guarded by its stamp), removal, renaming and folder
// creation, each failing with the operating system's error under the path as context.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::mods::vehicles_detail {

using core::Result;

// Creates or truncates the file and writes every byte.
Result<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text);
// Removes a file (not a folder); a missing file is a failure too.
Result<void> remove_file(const std::filesystem::path& path);
// Removes the file when it is there; only a failure other than "not there" is an error.
Result<void> remove_file_if_present(const std::filesystem::path& path);
Result<void> remove_tree(const std::filesystem::path& path);
Result<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> create_folders(const std::filesystem::path& path);
// Whether the path names a regular file itself (not a link, not a folder).
bool is_regular_file(const std::filesystem::path& path);

}  // namespace brenvik::mods::vehicles_detail
