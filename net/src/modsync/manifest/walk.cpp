// Which files of a mod folder are offered, and the walk that lists them.

#include <algorithm>
#include <system_error>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/net/modsync/manifest/manifest.hpp"

namespace brenvik::net::modsync {
namespace {

// The text after the last "." of the last segment, in ASCII lower case; a segment whose only
// "." is its first character has none.
std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return core::ascii_lowercase(last.substr(dot + 1));
}

bool is_drive(std::string_view segment) {
  return segment.size() >= 2 && segment[1] == ':' &&
         ((segment[0] >= 'A' && segment[0] <= 'Z') || (segment[0] >= 'a' && segment[0] <= 'z'));
}

// What one walk may still do. Links inside the mod can make a small folder look like a huge
// tree (a chain of folders with two links each to the next doubles it at every level), so the
// walk ends once it has listed more folders or files than a mod may hold. Entries are counted
// too: a folder full of files that are not offered, reached again and again through such a
// chain, would otherwise cost one metadata read per entry and visit.
struct WalkBudget {
  std::filesystem::path root;
  std::filesystem::path canonical_root;
  std::size_t folders_left = max_mod_folders;
  std::size_t entries_left = max_listed_entries;
};

// A listed name as a segment of a relative path: not valid Unicode becomes U+FFFD, "\\" becomes "/".
std::string segment_text(const std::string& name) {
  std::string text = core::decode_utf8_lossy(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// `real` is the folder's resolved path: a link below it is resolved from there, one link at a
// time, and followed only while its target stays inside the mod folder. `rel` is the folder's
// path relative to the root ("" for the root itself).
core::Result<void> walk(const std::filesystem::path& folder, const std::filesystem::path& real, const std::string& rel,
                        ModKind kind, unsigned depth, std::vector<ModFolderEntry>& out, WalkBudget& budget) {
  if (depth > max_folder_depth) return core::fail("{}: folders too deep (a loop of links?)", folder.string());
  if (budget.folders_left == 0)
    return core::fail("{}: over {} folders (a loop of links?)", budget.root.string(), max_mod_folders);
  --budget.folders_left;
  // The system calls go through the resolved path, so that their cost does not grow with the
  // links that the walk has passed.
  auto entries = core::list_dir(real);
  if (!entries) return std::unexpected(core::Error(entries.error().root_cause()).context(folder.string()));
  if (entries->size() > budget.entries_left)
    return core::fail("{}: over {} entries (a loop of links?)", budget.root.string(), max_listed_entries);
  budget.entries_left -= entries->size();
  for (const auto& listed : *entries) {
    const std::filesystem::path path = folder / listed.name;
    std::filesystem::path entry_real = real / listed.name;
    const auto meta = core::metadata(entry_real);
    if (!meta) continue;
    if (core::is_link(entry_real)) {
      std::error_code ec;
      entry_real = std::filesystem::canonical(entry_real, ec);
      const auto inside = entry_real.lexically_relative(budget.canonical_root);
      if (ec || inside.empty() || *inside.begin() == "..") continue;
    }
    std::string rel_path = rel.empty() ? segment_text(listed.name) : rel + "/" + segment_text(listed.name);
    if (meta->kind == core::FileKind::folder) {
      if (is_plain_relative_path(rel_path))
        BRENVIK_CHECK(walk(path, entry_real, rel_path, kind, depth + 1, out, budget));
    } else if (meta->kind == core::FileKind::file) {
      if (!is_offered_file(kind, rel_path)) continue;
      out.push_back({std::move(rel_path), path, std::move(entry_real)});
      if (out.size() > max_mod_files)
        return core::fail("{}: over {} files", budget.root.string(), max_mod_files);
    }
  }
  return {};
}

}  // namespace

bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) return false;
  for (;;) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment.front() == '.' || is_drive(segment)) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool is_offered_file(ModKind kind, std::string_view path) {
  if (!is_plain_relative_path(path)) return false;
  switch (kind) {
    case ModKind::session: {
      if (path == "mod.ron") return true;
      const std::string extension = extension_of(path);
      return (path.starts_with("scripts/") && extension == "luau") ||
             (path.starts_with("images/") && extension == "png");
    }
    case ModKind::world: return !path.starts_with("state/");
    case ModKind::look:
      return !path.starts_with("state/") && !path.starts_with("data/ee/") && !path.starts_with("vehicles/");
  }
  return false;
}

core::Result<void> walk_mod_folder(const std::filesystem::path& folder, const std::filesystem::path& root,
                                   ModKind kind, unsigned depth, std::vector<ModFolderEntry>& out) {
  std::error_code ec;
  WalkBudget budget{root, std::filesystem::canonical(root, ec)};
  if (ec) budget.canonical_root = std::filesystem::absolute(root, ec).lexically_normal();
  auto real = std::filesystem::canonical(folder, ec);
  if (ec) real = folder;
  std::string rel;
  if (const auto relative = folder.lexically_relative(root); !relative.empty() && relative != ".") {
    rel = core::decode_utf8_lossy(relative.native());
    std::replace(rel.begin(), rel.end(), '\\', '/');
  }
  return walk(folder, real, rel, kind, depth, out, budget);
}

}  // namespace brenvik::net::modsync
