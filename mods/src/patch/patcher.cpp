/*
 * Reads the mods' patch files for a game table and passes their texts, in the given order, to the
 * patch function that belongs to the table's path. The first patch that cannot be read ends the
 * whole operation with an error. A path without a patch function gives its table back unchanged.
 */
#include "brenvik/mods/patch/patcher.hpp"

#include <string>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/file_limits.hpp"
#include "brenvik/mods/patch/cars_patch.hpp"
#include "brenvik/mods/patch/grid_patch.hpp"

namespace brenvik::mods {
namespace {

core::Bytes to_bytes(std::string_view text) { return core::Bytes(text.begin(), text.end()); }

}  // namespace

Result<std::vector<TablePatchText>> read_table_patches(std::span<const assets::PatchRef> patches) {
  std::vector<TablePatchText> texts;
  texts.reserve(patches.size());
  for (const assets::PatchRef& patch : patches) {
    const std::string where = patch.path.string();
    core::Bytes bytes = BRENVIK_TRY_CTX(core::read_file(patch.path, kMaxModTextBytes), where);
    if (!core::is_valid_utf8(bytes)) {
      core::Error error("stream did not contain valid UTF-8");
      error.context(where);
      return std::unexpected(std::move(error));
    }
    texts.push_back({patch.mod_id, std::string(bytes.begin(), bytes.end())});
  }
  return texts;
}

// Keep these paths in step with the branches of apply_table_patch: one accepted here without a
// branch there would come back unpatched.
bool ModTablePatcher::is_patchable_table(std::string_view path) const {
  return path == cars_csv_path || path == cargrid_path;
}

core::Result<core::Bytes> ModTablePatcher::apply_table_patch(std::string_view path, core::Bytes table,
                                                             std::span<const assets::PatchRef> patches) const {
  // This comes before the path is looked at, so an unreadable patch fails the call for an unknown
  // path too.
  const std::vector<TablePatchText> texts = BRENVIK_TRY(read_table_patches(patches));
  if (path == cargrid_path) return to_bytes(BRENVIK_TRY(patch_cargrid(table, texts)));
  if (path == cars_csv_path) return to_bytes(BRENVIK_TRY(patch_cars_csv(table, texts)));
  return table;
}

std::shared_ptr<const assets::TablePatcher> make_table_patcher() { return std::make_shared<const ModTablePatcher>(); }

}  // namespace brenvik::mods
