#pragma once
// Folder trees of a texture pack import: counting a pack's textures, linking or copying it, and
// removing a tree without following links. No walk descends through a link to a folder, so a
// link cycle in a pack cannot make one endless. Folders are visited in name order.

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

// The system error of a failed file system call.
core::Error system_error(const std::error_code& code);

// The number of replacement texture files in the folder's tree. Links to files count by their
// target's name check; links to folders are not followed.
core::Result<std::uint64_t> count_replacement_textures(const std::filesystem::path& folder);

// Without `copy`, makes `destination` a link to `source`; with it, copies every file of the
// source's tree there (links to files copied as their target's bytes, links to folders left out).
// An entry that is neither (a pipe, socket or device, or a link to one) fails the copy, naming it.
core::Result<void> link_or_copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     bool copy);

// Removes the path and everything below it; a link is removed itself, its target never touched.
core::Result<void> remove_tree(const std::filesystem::path& path);

// Whether `path` is `root` or lies below it, both taken as they are (callers resolve them first).
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace brenvik::mods
