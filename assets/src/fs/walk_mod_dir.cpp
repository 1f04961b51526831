/*
 * Collects the files under a mod's folder, each with its slash-separated relative name and the
 * path it was found at. walk_mod_dir resolves the root first, since the containment and cycle
 * tests compare canonical paths; a Walker then descends folder by folder, and take moves the
 * finished list out. A listing or metadata error at any depth ends the whole walk, so no partial
 * list is returned.
 */
#include <algorithm>
#include <system_error>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

// Compares whole path components, not characters: /mods/ab differs from /mods/a in its last
// component and so lies outside it.
bool lies_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// Links are followed only to places inside the mod's folder, and never into a folder that is
// being walked already (a cycle).
class Walker {
 public:
  // root_ is declared before open_, so it copies root before the move; swapping the fields would
  // copy a moved-from path.
  explicit Walker(std::filesystem::path root) : root_(root), open_{std::move(root)} {}

  Result<void> walk(const std::filesystem::path& folder, const std::string& prefix) {
    const auto entries = BRENVIK_TRY(core::list_dir(folder));
    for (const core::DirEntry& entry : entries) {
      // Skipped before the metadata call, so an error on such an entry can't end the walk.
      if (!core::is_valid_utf8(entry.name) || entry.name.starts_with('.')) continue;
      const core::Metadata meta = BRENVIK_TRY(core::metadata(entry.path));
      std::filesystem::path path = entry.path;
      if (core::is_link(entry.path)) {
        std::error_code ec;
        path = std::filesystem::canonical(entry.path, ec);
        if (ec || !lies_within(root_, path)) continue;
        // A link to a folder that isn't open at the moment is walked, so its files can be listed
        // under two relative names.
        if (meta.kind == core::FileKind::folder && std::find(open_.begin(), open_.end(), path) != open_.end())
          continue;
      }
      const std::string relative = prefix + entry.name;
      if (meta.kind == core::FileKind::folder) {
        std::error_code ec;
        open_.push_back(std::filesystem::canonical(path, ec));
        BRENVIK_CHECK(walk(path, relative + "/"));
        open_.pop_back();
      } else if (meta.kind == core::FileKind::file) {
        files_.push_back({relative, path});
      }
    }
    return {};
  }

  std::vector<WalkedFile> take() { return std::move(files_); }

 private:
  std::filesystem::path root_;
  std::vector<std::filesystem::path> open_;
  std::vector<WalkedFile> files_;
};

}  // namespace

Result<std::vector<WalkedFile>> walk_mod_dir(const std::filesystem::path& root) {
  std::error_code ec;
  auto real_root = std::filesystem::canonical(root, ec);
  if (ec) {
    BRENVIK_CHECK(core::list_dir(root));  // the listing's own error says why
    return core::fail("{}: {}", root.string(), ec.message());
  }
  Walker walker(real_root);
  BRENVIK_CHECK(walker.walk(root, ""));
  return walker.take();
}

}  // namespace brenvik::assets
