/*
 * Imports a PCSX2 texture pack, given as a folder or a .zip archive, into a mod's textures folder.
 * One entry point creates a new mod and the other replaces the textures of an existing one. Both
 * check the id, make sure that pack and mod folder do not contain each other, and then let
 * scan_pcsx2_pack fill a destination. They differ in how they fail: a new mod is removed again,
 * while an existing mod gets its new textures in a working folder that is swapped in once the scan
 * has succeeded.
 */
#include "brenvik/mods/import/texture_pack.hpp"

#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/mods/import/tree.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/lib/manifest_writer.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

core::Result<void> check_id(std::string_view id) {
  if (!is_valid_mod_id(id)) return core::fail("invalid mod id {}", core::quote(id));
  return {};
}

// Follows links, so a link to an archive counts if the link's own name ends in .zip. A missing
// path is not an archive; it goes on to the folder branch of scan_pcsx2_pack, which reports it.
bool is_archive(const fs::path& pack) {
  std::error_code ec;
  const fs::file_status status = fs::status(pack, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
  // A name that is only ".zip" has no extension.
  return core::equals_ignoring_ascii_case(pack.extension().native(), ".zip");
}

// A pack that is the mod folder or lies inside it would be replaced by the import (a link to
// itself, its files removed with the old textures); a mod folder inside the pack would be
// copied into itself. Both are refused, by their real paths.
core::Result<void> check_apart(const fs::path& pack, const fs::path& mod_folder) {
  std::error_code ec;
  const fs::path real_pack = fs::canonical(pack, ec);
  if (ec) return {};  // the scan reports a pack that does not resolve
  const fs::path real_mod = fs::canonical(mod_folder, ec);
  if (ec) return {};
  // Paths are compared component by component and equal paths count as inside, so this first test
  // also catches a pack that is the mod folder itself. /mods/ab does not lie within /mods/a.
  if (lies_within(real_pack, real_mod))
    return core::fail("{} lies inside the mod folder {}; import the pack from elsewhere", real_pack.string(),
                      real_mod.string());
  if (lies_within(real_mod, real_pack))
    return core::fail("the mod folder {} lies inside the pack {}", real_mod.string(), real_pack.string());
  return {};
}

// The mod folder must already exist, because check_apart passes a path that it cannot resolve. The
// manifest is written last, once the textures are in place.
core::Result<std::uint64_t> fill_new_mod(const fs::path& mod_folder, std::string_view id, const fs::path& pack, bool copy) {
  BRENVIK_CHECK(check_apart(pack, mod_folder));
  const std::uint64_t count = BRENVIK_TRY(scan_pcsx2_pack(pack, mod_folder / "textures", copy));
  BRENVIK_CHECK(write_import_manifest(mod_folder, id, pack));
  return count;
}

// `shown` is the path that an error names, so the user reads about the textures folder and not a
// working folder.
core::Result<void> rename_to(const fs::path& from, const fs::path& to, const fs::path& shown) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(std::move(system_error(ec).context(shown.string())));
  return {};
}

}  // namespace

core::Result<ImportResult> import_pcsx2_new(const fs::path& mods_dir, std::string_view id, const fs::path& pack,
                                            bool copy) {
  BRENVIK_CHECK(check_id(id));
  const fs::path mod_folder = mods_dir / id;
  std::error_code ec;
  if (fs::exists(fs::status(mod_folder, ec))) return core::fail("{} already exists", mod_folder.string());
  fs::create_directories(mod_folder, ec);
  if (ec) return std::unexpected(std::move(system_error(ec).context(mod_folder.string())));
  auto count = fill_new_mod(mod_folder, id, pack, copy);
  // The half-made mod goes, so that a second try does not stop at "already exists". remove_tree
  // unlinks a link without touching its target, so a linked pack survives. Its own result is
  // dropped in favour of the error that caused the removal.
  if (!count) {
    (void)remove_tree(mod_folder);
    return std::unexpected(std::move(count.error()));
  }
  return ImportResult{mod_folder, *count};
}

core::Result<ImportResult> import_pcsx2_over(const fs::path& mods_dir, std::string_view id, const fs::path& pack,
                                             bool copy) {
  BRENVIK_CHECK(check_id(id));
  const fs::path mod_folder = mods_dir / id;
  std::error_code ec;
  if (!fs::is_directory(fs::status(mod_folder, ec))) return core::fail("{} does not exist", mod_folder.string());
  // Before anything is removed: a pack in one of the working folders must not go with them.
  BRENVIK_CHECK(check_apart(pack, mod_folder));
  const fs::path textures = mod_folder / "textures";
  const fs::path fresh = mod_folder / ".textures.new";
  const fs::path old = mod_folder / ".textures.old";
  // exists_itself does not follow links, so a leftover link whose target is gone is found and
  // removed too.
  for (const fs::path& leftover : {fresh, old})
    if (exists_itself(leftover)) BRENVIK_CHECK(remove_tree(leftover));

  // The current textures stay in place during the scan, so a bad pack leaves them as they were.
  auto count = scan_pcsx2_pack(pack, fresh, copy);
  if (!count) {
    if (exists_itself(fresh)) (void)remove_tree(fresh);
    return std::unexpected(std::move(count.error()));
  }
  const bool had_textures = exists_itself(textures);
  // The old folder must move aside first, since a rename cannot replace a folder that has entries.
  // Both names lie in the mod folder, and the old textures are deleted only after the new ones
  // have taken their place.
  if (had_textures) BRENVIK_CHECK(rename_to(textures, old, textures));
  BRENVIK_CHECK(rename_to(fresh, textures, textures));
  if (had_textures) BRENVIK_CHECK(remove_tree(old));
  // A manifest that can be read is kept with whatever it says; one is written when it is missing
  // or cannot be read.
  if (!read_manifest(mod_folder)) BRENVIK_CHECK(write_import_manifest(mod_folder, id, pack));
  return ImportResult{mod_folder, *count};
}

core::Result<std::uint64_t> scan_pcsx2_pack(const fs::path& pack, const fs::path& destination, bool copy) {
  if (is_archive(pack)) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(pack, ec);
    // An archive is unpacked whatever `copy` says. If its size cannot be read, the limits are
    // worked out for a size of 0.
    return extract_pcsx2_archive(pack, destination, archive_limits_for(ec ? 0 : size));
  }
  std::error_code ec;
  // The real path matters when linking: a link to a relative path would be resolved from the mod
  // folder, not from where the command ran.
  const fs::path folder = fs::canonical(pack, ec);
  if (ec) return std::unexpected(std::move(system_error(ec).context(pack.string())));
  if (!fs::is_directory(folder, ec)) return core::fail("{} is not a directory", folder.string());
  // Counting comes before the destination is made, so a folder without replacement textures is
  // refused and leaves nothing behind.
  const std::uint64_t count = BRENVIK_TRY(count_replacement_textures(folder));
  if (count == 0) return core::fail("{} holds no PCSX2 replacement textures (<hash>.dds / <hash>.png)", folder.string());
  BRENVIK_CHECK(link_or_copy_tree(folder, destination, copy));
  return count;
}

}  // namespace brenvik::mods
