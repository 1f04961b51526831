#pragma once
// Folder trees of a texture pack import: counting a pack's textures, linking or copying it, and
// removing a tree without following links. No walk descends through a link to a folder, so a
// link cycle in a pack cannot make one endless. Folders are visited in name order.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

// The system error of a failed file system call.
core::Error system_error(const std::error_code& code);

// Whether anything (a file, a folder, a link, a dangling one too) is at the path itself.
bool exists_itself(const std::filesystem::path& path);

// Why a copy refuses an entry that is neither a file nor a folder: opening a pipe or a device
// would wait for a writer for good, or read without end.
inline constexpr std::string_view kNotCopied = "neither a file nor a folder (a pipe, socket or device), so it is not copied";

// The number of replacement texture files in the folder's tree. Links to files count by their
// target's name check; links to folders are not followed.
core::Result<std::uint64_t> count_replacement_textures(const std::filesystem::path& folder);

// Which links a tree copy takes as their target's bytes: links to files wherever they lead (a
// texture pack's lead where its user put them), or only those that stay inside the copied folder,
// as the client-mod offering takes them (a mod's), when a link leading outside fails the copy,
// naming it. A link to a folder is never entered and is left out.
enum class CopiedLinks { any, inside };

// Copies the tree of `source` into the folder `destination` (made when missing): folders, and
// files with their permission bits and their holes. An entry that is neither (a pipe, socket or
// device, or a link to one) or a link that leads nowhere fails the copy; every failure names the
// entry's path. The walk keeps one source and one target path and the names left in each folder
// on its way down, so a deep tree costs memory linear in its depth.
core::Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                             CopiedLinks links);

// Without `copy`, makes `destination` a link to `source`; with it, copies the source's tree there
// taking any link to a file.
core::Result<void> link_or_copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     bool copy);

// Copies a regular file's bytes into a new or truncated file with its permission bits, holes
// kept as holes. `from` is opened without following a link at its end: a pipe, a device or a
// link there fails the copy rather than blocking it or leading it elsewhere.
core::Result<void> copy_file_data(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the path and everything below it; a link is removed itself, its target never touched.
// An entry that cannot be removed ends the removal under its path; what went before it stays
// removed. Nothing at the path is the system's not-found error alone.
core::Result<void> remove_tree(const std::filesystem::path& path);
// The same, counting the files, links and folders removed as it goes.
core::Result<void> remove_tree(const std::filesystem::path& path, std::uint64_t& removed);

// Whether `path` is `root` or lies below it, both taken as they are (callers resolve them first).
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace brenvik::mods
