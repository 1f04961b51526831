#pragma once
// The table-patch interface through which the asset file system applies the mods' ".patch.ron"
// files. The mods library implements it; it holds no state and is called from any thread.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/core/files.hpp"

namespace brenvik::assets {

// One patch of a table as the file system hands it over: the mod that ships it and its file.
struct PatchRef {
  std::string mod_id;
  std::filesystem::path path;

  bool operator==(const PatchRef&) const = default;
};

class TablePatcher {
 public:
  virtual ~TablePatcher() = default;
  // True for the tables that accept patches (a normalised asset path).
  virtual bool is_patchable_table(std::string_view path) const = 0;
  // The table's bytes with every patch applied, in list order (load order).
  virtual core::Result<core::Bytes> apply_table_patch(std::string_view path, core::Bytes table,
                                                      std::span<const PatchRef> patches) const = 0;
};

}  // namespace brenvik::assets
