#include "brenvik/mods/manage/delete.hpp"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/mods/import/tree.hpp"
#include "brenvik/mods/lib/active_set.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
core::Result<std::optional<DeleteLeftover>> delete_mod_folder(fs::path mods_dir, std::string id) {
  if (!is_valid_mod_id(id)) return core::fail("invalid mod id {}", core::quote(id));
  const fs::path folder = mods_dir / id;
  const fs::path aside = mods_dir / (".remove-" + id);
  if (!exists_itself(folder)) return std::unexpected(std::move(core::os_error(ENOENT).context(folder.string())));
  // What an earlier deletion left under the name goes first, so that the move has a free name.
  if (exists_itself(aside)) BRENVIK_CHECK(core::context(remove_tree(aside), fmt::format("{}: nothing was removed", aside.string())));
  // One rename: a mods folder that cannot be changed refuses it, and the mod stays whole.
  if (std::rename(folder.c_str(), aside.c_str()) != 0)
    return std::unexpected(std::move(core::os_error(errno).context(fmt::format("{}: nothing was removed", folder.string()))));
  std::uint64_t removed = 0;
  if (auto gone = remove_tree(aside, removed); !gone)
    return DeleteLeftover{removed, aside, std::move(gone.error())};
  return std::nullopt;
}

std::string leftover_text(std::string_view id, const DeleteLeftover& leftover) {
  return fmt::format(
      "{} is deleted from the mods folder, but not all of its files could be removed: {} entries were removed, the rest is "
      "left in {} for the next start to remove: {}",
      id, leftover.removed, leftover.folder.string(), leftover.cause.full());
}

}  // namespace brenvik::mods
