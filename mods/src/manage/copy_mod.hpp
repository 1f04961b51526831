#pragma once
// The copy of a mod folder into the install's staging folder.

#include <filesystem>

#include "brenvik/core/error.hpp"

namespace brenvik::mods {

// Copies the tree of the mod folder `root` into the empty folder `staging`. Files keep their permission bits and their holes. A link is judged by where it leads, as
// the client-mod offering judges it: a link to a file inside the mod is copied as that file's
// bytes, a link to a folder inside the mod is left out (no walk enters one, so a link loop cannot
// make it endless), and a link that leads outside the mod, or nowhere, fails the copy naming it.
// A pipe, socket or device fails it too. Every failure names the entry's path. The walk keeps one
// source and one target path and the names left in each folder on its way down, so a deep tree
// costs memory linear in its depth.
core::Result<void> copy_mod_folder(const std::filesystem::path& root, const std::filesystem::path& staging);

}  // namespace brenvik::mods
