#pragma once
// The mods library's table patcher: the asset file system hands it the two car tables with the
// patch files the active mods carry for them, and gets the patched bytes back. It holds no
// state; one shared object serves every read on every thread.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "brenvik/assets/fs/table_patcher.hpp"
#include "brenvik/mods/patch/table_patch.hpp"

namespace brenvik::mods {

inline constexpr std::string_view cars_csv_path = "cars/cars.csv";
inline constexpr std::string_view cargrid_path = "cars/grid/cargrid.txt";

class ModTablePatcher final : public assets::TablePatcher {
 public:
  bool is_patchable_table(std::string_view path) const override;
  core::Result<core::Bytes> apply_table_patch(std::string_view path, core::Bytes table,
                                              std::span<const assets::PatchRef> patches) const override;
};

std::shared_ptr<const assets::TablePatcher> make_table_patcher();

// The texts of the patch files, in list order. The first file that cannot be read or is not
// UTF-8 ends the reading with its error, under the file's path; nothing after it is read.
Result<std::vector<TablePatchText>> read_table_patches(std::span<const assets::PatchRef> patches);

}  // namespace brenvik::mods
