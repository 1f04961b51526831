#include "brenvik/mods/lib/installed_mods.hpp"

#include <system_error>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/active_set.hpp"

namespace brenvik::mods {

Result<std::vector<InstalledMod>> list_installed_mods(const std::filesystem::path& mods_dir) {
  std::vector<InstalledMod> mods;
  auto entries = core::list_dir(mods_dir);
  if (!entries) {
    std::error_code ec;
    if (std::filesystem::status(mods_dir, ec).type() == std::filesystem::file_type::not_found) return mods;
    // The listing's error names the folder already; the message says what was being done.
    core::Error error(entries.error().root_cause());
    return std::unexpected(error.context("reading " + mods_dir.string()));
  }
  for (const core::DirEntry& entry : *entries) {
    if (!core::is_valid_utf8(entry.name) || entry.name.starts_with('.')) continue;
    auto meta = core::metadata(entry.path);
    if (!meta || meta->kind != core::FileKind::folder) continue;
    InstalledMod mod{entry.name, mods_dir / entry.name, std::string()};
    if (auto manifest = read_manifest(mod.path))
      mod.manifest = std::move(*manifest);
    else
      mod.manifest = manifest.error().full();
    mods.push_back(std::move(mod));
  }
  // list_dir sorts by name bytes already; the listing keeps that order.
  return mods;
}

}  // namespace brenvik::mods
