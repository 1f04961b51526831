#include "brenvik/mods/manage/delete.hpp"

#include "brenvik/core/text.hpp"
#include "brenvik/mods/import/tree.hpp"
#include "brenvik/mods/lib/active_set.hpp"

namespace brenvik::mods {

core::Result<void> delete_mod_folder(std::filesystem::path mods_dir, std::string id) {
  if (!is_valid_mod_id(id)) return core::fail("invalid mod id {}", core::quote(id));
  const std::filesystem::path folder = mods_dir / id;
  return core::context(remove_tree(folder), folder.string());
}

}  // namespace brenvik::mods
