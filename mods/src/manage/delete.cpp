#include "brenvik/mods/manage/delete.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/mods/import/tree.hpp"
#include "brenvik/mods/lib/active_set.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
core::Result<void> delete_mod_folder(fs::path mods_dir, std::string id) {
  if (!is_valid_mod_id(id)) return core::fail("invalid mod id {}", core::quote(id));
  const fs::path folder = mods_dir / id;
  if (!exists_itself(folder)) return std::unexpected(std::move(core::os_error(ENOENT).context(folder.string())));
  // The mod's folder leaves the mods folder last: where the mods folder cannot be changed, the
  // removal would empty the mod's folder and then fail on the folder itself.
  if (::faccessat(AT_FDCWD, mods_dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return std::unexpected(std::move(core::os_error(errno).context(fmt::format("{}: nothing was removed", folder.string()))));
  std::uint64_t removed = 0;
  if (auto gone = remove_tree(folder, removed); !gone) {
    const std::string what = removed == 0   ? std::string("nothing was removed")
                             : removed == 1 ? std::string("1 entry was removed, the rest is left in place")
                                            : fmt::format("{} entries were removed, the rest is left in place", removed);
    return std::unexpected(std::move(gone.error().context(fmt::format("{}: {}", folder.string(), what))));
  }
  return {};
}

}  // namespace brenvik::mods
