// Which files of a mod folder are offered, and the walk that lists them.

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

// A link is followed only while its target stays inside the mod folder.
bool leads_inside(const std::filesystem::path& link, const std::filesystem::path& root) {
  std::error_code ec;
  const auto target = std::filesystem::canonical(link, ec);
  if (ec) return false;
  const auto base = std::filesystem::canonical(root, ec);
  if (ec) return false;
  const auto rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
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
  if (depth > max_folder_depth) return core::fail("{}: folders too deep (a loop of links?)", folder.string());
  const auto entries = BRENVIK_TRY(core::list_dir(folder));
  for (const auto& entry : entries) {
    const auto meta = core::metadata(entry.path);
    if (!meta) continue;
    if (core::is_link(entry.path) && !leads_inside(entry.path, root)) continue;
    std::string rel_path = core::decode_utf8_lossy(entry.path.lexically_relative(root).native());
    std::replace(rel_path.begin(), rel_path.end(), '\\', '/');
    if (meta->kind == core::FileKind::folder) {
      if (is_plain_relative_path(rel_path)) BRENVIK_CHECK(walk_mod_folder(entry.path, root, kind, depth + 1, out));
    } else if (meta->kind == core::FileKind::file) {
      if (is_offered_file(kind, rel_path)) out.push_back({std::move(rel_path), entry.path});
    }
  }
  return {};
}

}  // namespace brenvik::net::modsync
