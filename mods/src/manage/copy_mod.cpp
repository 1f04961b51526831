/*
 * Copies a mod folder's tree into a staging folder that is already made. ModCopy walks depth first
 * with its own stack of levels, and source_ and target_ always grow and shrink together to name
 * the current entry. copy_entry sorts entries by kind: folders are made and entered, files are
 * copied, and links are resolved first. The first failure ends the walk and leaves what was copied
 * so far in place.
 */
#include "copy_mod.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/files.hpp"
#include "brenvik/mods/import/tree.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

core::Error named(core::Error error, std::string_view path) { return std::move(error.context(std::string(path))); }
std::unexpected<core::Error> os_failure(int errnum, std::string_view path) {
  return std::unexpected(named(core::os_error(errnum), path));
}

// The walk's place: the source and target paths of the folder being copied and the names of its
// entries still to copy.
struct Level {
  std::vector<std::string> names;
  std::size_t next = 0;
  // Lengths of the two paths at this folder, to which run cuts them back before each entry.
  std::size_t source_length = 0;
  std::size_t target_length = 0;
};

class ModCopy {
 public:
  ModCopy(fs::path real_root, std::string source, std::string target)
      : real_root_(std::move(real_root)), source_(std::move(source)), target_(std::move(target)) {}

  core::Result<void> run() {
    BRENVIK_CHECK(enter());
    while (!levels_.empty()) {
      Level& level = levels_.back();
      // Drops the last entry's name and all below it: with a folder path "mod/textures" of length
      // 12, "mod/textures/a" is cut back to that before the next name is added.
      source_.resize(level.source_length);
      target_.resize(level.target_length);
      if (level.next == level.names.size()) {
        levels_.pop_back();
        continue;
      }
      // The index moves on before the copy, because enter may grow levels_ and leave both `level`
      // and `name` dangling.
      const std::string& name = level.names[level.next++];
      (source_ += '/') += name;
      (target_ += '/') += name;
      BRENVIK_CHECK(copy_entry());
    }
    return {};
  }

 private:
  // Lists the source folder; its target is already made.
  core::Result<void> enter() {
    levels_.push_back({BRENVIK_TRY(core::list_dir_names(source_)), 0, source_.size(), target_.size()});
    return {};
  }

  core::Result<void> copy_entry() {
    struct stat st{};
    // lstat looks at the link itself; stat would report its target and copy_link would not be
    // reached.
    if (::lstat(source_.c_str(), &st) != 0) return os_failure(errno, source_);
    if (S_ISDIR(st.st_mode)) {
      // The folder has to exist before its entries are copied. A name already taken in the target
      // fails here, as nothing is merged.
      if (::mkdir(target_.c_str(), 0777) != 0) return os_failure(errno, target_);
      return enter();
    }
    if (S_ISLNK(st.st_mode)) return copy_link();
    if (!S_ISREG(st.st_mode)) return std::unexpected(named(core::Error(std::string(kNotCopied)), source_));
    return copy_file(source_);
  }

  // A link is followed only to what lies inside the mod, as the client-mod offering follows it.
  core::Result<void> copy_link() {
    std::error_code ec;
    const fs::path written = fs::read_symlink(source_, ec);
    if (ec) return os_failure(ec.value(), source_);
    // Resolves every link on the way, so the test below compares real paths with the real root. A
    // link to nothing fails here.
    const fs::path real = fs::canonical(source_, ec);
    if (ec) return std::unexpected(named(core::os_error(ec.value()), fmt::format("{} (a link to {})", source_, written.string())));
    if (!lies_within(real, real_root_))
      return core::fail("{} is a link to {}, outside the mod; an install copies only the mod's own files", source_,
                        written.string());
    const fs::file_status status = fs::status(real, ec);
    if (ec) return os_failure(ec.value(), source_);
    // Success with nothing written: the linked folder is left out, and its files are copied where
    // the walk meets them under their real path.
    if (fs::is_directory(status)) return {};
    if (!fs::is_regular_file(status)) return std::unexpected(named(core::Error(std::string(kNotCopied)), source_));
    return copy_file(real);
  }

  core::Result<void> copy_file(const fs::path& from) {
    if (auto copied = copy_file_data(from, target_); !copied)
      return std::unexpected(named(std::move(copied.error()), fmt::format("copying {} to {}", source_, target_)));
    return {};
  }

  fs::path real_root_;
  std::string source_;
  std::string target_;
  std::vector<Level> levels_;
};

}  // namespace

core::Result<void> copy_mod_folder(const fs::path& root, const fs::path& staging) {
  std::error_code ec;
  // Only the inside test uses the resolved root; the walk keeps the path as given, so errors name
  // it the way the caller wrote it.
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return os_failure(ec.value(), root.string());
  return ModCopy(std::move(real_root), root.string(), staging.string()).run();
}

}  // namespace brenvik::mods
