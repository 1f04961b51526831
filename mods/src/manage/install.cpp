#include "brenvik/mods/manage/install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/import/tree.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/lib/file_limits.hpp"
#include "brenvik/mods/manage/leftovers.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

constexpr std::string_view kManifestName = "mod.ron";

core::Error under(core::Error error, std::string outer) { return std::move(error.context(std::move(outer))); }

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

std::string_view last_component(std::string_view name) { return name.substr(name.rfind('/') + 1); }

ArchiveLimits limits_of(const fs::path& archive) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(archive, ec);
  return archive_limits_for(ec ? 0 : size);
}

core::Result<void> check_entry_count(const ZipArchive& archive, const fs::path& path) {
  const std::uint64_t limit = ArchiveLimits{}.max_entries;
  if (archive.entry_count() > limit)
    return core::fail("{} has {} entries; an install reads at most {}", path.string(), archive.entry_count(), limit);
  return {};
}

// The archive's mod.ron: of the entries named so in any ASCII case (folder entries, links and
// names that are not safe left out), the one with the fewest components, the first on a tie.
core::Result<InstallPlan> prepare_archive(const fs::path& path) {
  const ZipArchive archive = BRENVIK_TRY(open_zip_archive(path));
  BRENVIK_CHECK(check_entry_count(archive, path));
  std::optional<std::uint64_t> best;
  std::string best_name;
  std::size_t best_depth = 0;
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    const std::string raw = BRENVIK_TRY_CTX(archive.raw_name(index), path.string());
    if (is_folder_entry(raw) || archive.is_link(index)) continue;
    auto safe = sanitize_entry_name(raw);
    if (!safe || !core::equals_ignoring_ascii_case(last_component(*safe), kManifestName)) continue;
    const std::size_t depth = static_cast<std::size_t>(std::ranges::count(*safe, '/'));
    if (best && depth >= best_depth) continue;
    best = index;
    best_name = std::move(*safe);
    best_depth = depth;
  }
  if (!best) return core::fail("{} holds no {}: it is not a mod", path.string(), kManifestName);

  const std::string context = fmt::format("{}: {}", path.string(), kManifestName);
  const std::string text = BRENVIK_TRY_CTX(archive.read(*best, kMaxModTextBytes), context);
  if (!core::is_valid_utf8(text)) return std::unexpected(under(core::Error("stream did not contain valid UTF-8"), context));
  Manifest manifest = BRENVIK_TRY_CTX(check_manifest(text), context);
  const std::size_t slash = best_name.rfind('/');
  std::string root = slash == std::string::npos ? std::string() : best_name.substr(0, slash);
  return InstallPlan{std::move(manifest), ArchiveSource{path, std::move(root)}};
}

core::Result<InstallPlan> prepare_folder(const fs::path& folder) {
  fs::path root = folder;
  if (!is_file(folder / kManifestName)) {
    const auto entries = BRENVIK_TRY(core::list_dir(folder));
    std::optional<fs::path> found;
    for (const core::DirEntry& entry : entries) {
      if (!is_file(entry.path / kManifestName)) continue;
      if (found) return core::fail("{} holds more than one mod; pick one of them", folder.string());
      found = entry.path;
    }
    if (!found) return core::fail("{} holds no {}: it is not a mod", folder.string(), kManifestName);
    root = std::move(*found);
  }
  Manifest manifest = BRENVIK_TRY(read_manifest(root));
  return InstallPlan{std::move(manifest), FolderSource{std::move(root)}};
}

// The entries below the mod's root, written into the staging folder: the root's mod.ron (found
// in any case) as `mod.ron`, other entries of that name at the root left out.
core::Result<void> extract_mod(const ArchiveSource& source, const fs::path& staging) {
  const ZipArchive archive = BRENVIK_TRY(open_zip_archive(source.archive));
  BRENVIK_CHECK(check_entry_count(archive, source.archive));
  const ArchiveLimits limits = limits_of(source.archive);
  std::error_code ec;
  const std::string prefix = source.root.empty() ? std::string() : source.root + "/";
  bool manifest_written = false;
  std::uint64_t unpacked = 0;
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    const std::string raw = BRENVIK_TRY_CTX(archive.raw_name(index), source.archive.string());
    const auto safe = sanitize_entry_name(raw);
    if (!safe || !safe->starts_with(prefix) || safe->size() == prefix.size()) continue;
    std::string relative = safe->substr(prefix.size());
    const bool folder = is_folder_entry(raw);
    if (relative.find('/') == std::string::npos && core::equals_ignoring_ascii_case(relative, kManifestName)) {
      if (folder || manifest_written || archive.is_link(index)) continue;
      relative = kManifestName;
      manifest_written = true;
    }
    const fs::path out = staging / relative;
    // A failure names the entry and the path it was to be written at.
    const auto failed_at = [&](const fs::path& path) {
      return std::unexpected(std::move(
          system_error(ec).context(path.string()).context(fmt::format("{}: {}", source.archive.string(), *safe))));
    };
    if (folder) {
      fs::create_directories(out, ec);
      if (ec) return failed_at(out);
      continue;
    }
    fs::create_directories(out.parent_path(), ec);
    if (ec) return failed_at(out.parent_path());
    if (const auto size = archive.declared_size(index); size && *size > limits.max_bytes - unpacked)
      return core::fail("{}: {} unpacks to {} bytes, more than the {} an install of this archive takes in all",
                        source.archive.string(), *safe, *size, limits.max_bytes);
    unpacked += BRENVIK_TRY_CTX(archive.extract(index, *safe, out, limits.max_bytes - unpacked, "an install"),
                                source.archive.string());
  }
  return {};
}

// The staging folder is the install's first write in the mods folder: a mods folder that cannot
// be written is told by its name, not by the system's error alone.
core::Result<void> fill_staging(const InstallPlan& plan, const fs::path& staging, const fs::path& mods_dir) {
  if (::mkdir(staging.c_str(), 0777) != 0)
    return std::unexpected(
        std::move(core::os_error(errno).context(fmt::format("cannot write in the mods folder {}", mods_dir.string()))));
  if (const auto* folder = std::get_if<FolderSource>(&plan.source)) return copy_tree(folder->root, staging, CopiedLinks::inside);
  return extract_mod(std::get<ArchiveSource>(plan.source), staging);
}

// A folder source that is the installed mod, or holds the mods folder, would be copied onto or
// into itself. Paths that do not resolve are let through: the copy reports them.
core::Result<void> check_folder_source(const fs::path& root, const fs::path& target, const fs::path& mods_dir,
                                       std::string_view id) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return {};
  const fs::path real_target = fs::canonical(target, ec);
  if (!ec && real_target == real_root) return core::fail("{} is already installed from there", id);
  // Made absolute first: a relative mods folder yet to be made stays relative when only
  // weakly resolved, and would never be seen inside the source.
  const fs::path real_mods = fs::weakly_canonical(fs::absolute(mods_dir, ec), ec);
  if (!ec && lies_within(real_mods, real_root))
    return core::fail("{} holds the mods folder; pick the mod's own folder", root.string());
  return {};
}

}  // namespace

core::Result<ZipArchive> open_zip_archive(const fs::path& path) {
  return ZipArchive::open(path, fmt::format("{} is not a readable .zip", path.string()));
}

core::Result<InstallPlan> prepare_install(const fs::path& source) {
  std::error_code ec;
  const fs::file_status status = fs::status(source, ec);
  if (ec || !fs::exists(status)) return core::fail("{} is neither a folder nor a .zip", source.string());
  if (fs::is_directory(status)) return prepare_folder(source);
  return prepare_archive(source);
}

core::Result<void> move_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(system_error(ec));
  return {};
}

core::Result<fs::path> install_mod(InstallPlan plan, fs::path mods_dir, bool replace, FolderMove move) {
  const std::string& id = plan.manifest.id;
  // Checked before any path is joined: no manifest may aim outside the mods folder.
  if (!is_valid_mod_id(id)) return core::fail("invalid mod id {}", core::quote(id));
  const fs::path target = mods_dir / id;
  const fs::path staging = mods_dir / (std::string(staging_prefix) + id);
  const fs::path removal = mods_dir / (std::string(removal_prefix) + id);
  if (const auto* folder = std::get_if<FolderSource>(&plan.source))
    BRENVIK_CHECK(check_folder_source(folder->root, target, mods_dir, id));

  bool had_target = exists_itself(target);
  // A removal folder with nothing at the target is the only copy of the mod a stopped swap left:
  // it goes back, never away.
  if (!had_target && exists_itself(removal)) {
    if (auto restored = move(removal, target); !restored) return std::unexpected(under(restored.error(), removal.string()));
    had_target = true;
    // The stopped install's copy, if any, goes with it.
    if (exists_itself(staging)) BRENVIK_CHECK(core::context(remove_tree(staging), staging.string()));
  }
  if (had_target && !replace) return core::fail("{} is already installed", id);

  std::error_code ec;
  fs::create_directories(mods_dir, ec);
  if (ec) return std::unexpected(under(system_error(ec), mods_dir.string()));
  for (const fs::path& leftover : {staging, removal})
    if (exists_itself(leftover)) BRENVIK_CHECK(core::context(remove_tree(leftover), leftover.string()));

  if (auto filled = fill_staging(plan, staging, mods_dir); !filled) {
    (void)remove_tree(staging);
    return std::unexpected(std::move(filled.error()));
  }
  if (had_target) {
    if (auto moved = move(target, removal); !moved) {
      (void)remove_tree(staging);
      return std::unexpected(under(moved.error(), target.string()));
    }
  }
  if (auto moved = move(staging, target); !moved) {
    // The old mod goes back under its name before the error is told. Should that fail too, both
    // folders stay, as a swap that stopped between its moves leaves them, and the next install
    // or start puts the old mod back.
    if (!had_target || move(removal, target)) (void)remove_tree(staging);
    return std::unexpected(under(moved.error(), target.string()));
  }
  if (had_target) {
    if (auto removed = remove_tree(removal); !removed) return std::unexpected(under(removed.error(), removal.string()));
  }
  return target;
}

}  // namespace brenvik::mods
