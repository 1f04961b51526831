#include "brenvik/mods/manage/leftovers.hpp"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "brenvik/core/files.hpp"
#include "brenvik/mods/import/tree.hpp"
#include "brenvik/mods/lib/active_set.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

// The id of a leftover's name with that prefix, or empty.
std::string_view leftover_id(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return {};
  const std::string_view id = name.substr(prefix.size());
  return is_valid_mod_id(id) ? id : std::string_view();
}

}  // namespace

std::vector<core::Error> clear_leftovers(const fs::path& mods_dir) {
  std::vector<core::Error> errors;
  // A mods folder that cannot be listed is the mods list's to tell.
  auto names = core::list_dir_names(mods_dir);
  if (!names) return errors;
  // A removal folder with nothing at its mod's name is the only copy of a mod that a stopped
  // swap moved aside: it goes back first, so that clearing cannot take it.
  for (const std::string& name : *names) {
    const std::string_view id = leftover_id(name, removal_prefix);
    if (id.empty()) continue;
    const fs::path target = mods_dir / std::string(id);
    if (exists_itself(target)) continue;
    if (std::rename((mods_dir / name).c_str(), target.c_str()) != 0)
      errors.push_back(std::move(core::os_error(errno).context((mods_dir / name).string())));
  }
  for (const std::string& name : *names) {
    if (leftover_id(name, staging_prefix).empty() && leftover_id(name, removal_prefix).empty()) continue;
    const fs::path leftover = mods_dir / name;
    if (!exists_itself(leftover)) continue;  // put back above
    if (auto removed = remove_tree(leftover); !removed)
      errors.push_back(std::move(removed.error().context(leftover.string())));
  }
  return errors;
}

}  // namespace brenvik::mods
