#include "brenvik/mods/import/tree.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/files.hpp"
#include "brenvik/mods/import/texture_name.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

// What an entry of a walk is: its target's status, and whether it is a link to a folder (which
// a walk does not go into).
struct WalkEntry {
  fs::file_status status;
  bool folder_link = false;
};

core::Result<WalkEntry> walk_entry(const fs::path& path) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(path, ec);
  if (ec) return std::unexpected(system_error(ec));
  if (!fs::is_symlink(own)) return WalkEntry{own, false};
  const fs::file_status target = fs::status(path, ec);
  if (ec) return std::unexpected(system_error(ec));
  return WalkEntry{target, fs::is_directory(target)};
}

// Copies the bytes [from, to) of `in` to the same offsets of `out`; `from` ends where the copy
// stopped (before `to` when the file shrank). The kernel's copy between files, or, where it cannot
// copy between these two file systems, its copy to a file at a position. An errno or 0.
int copy_range(int in, int out, off_t& from, off_t to) {
  bool in_kernel_copy = true;
  while (from < to) {
    const std::size_t length = static_cast<std::size_t>(std::min<off_t>(to - from, 1 << 30));
    ssize_t sent = -1;
    if (in_kernel_copy) {
      off_t out_at = from;
      sent = ::copy_file_range(in, &from, out, &out_at, length, 0);
      if (sent < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel_copy = false;
        continue;
      }
    } else {
      if (::lseek(out, from, SEEK_SET) < 0) return errno;
      sent = ::sendfile(out, in, &from, length);
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return errno;
    if (sent == 0) break;
  }
  return 0;
}

core::Error named(core::Error error, std::string_view path) { return std::move(error.context(std::string(path))); }
std::unexpected<core::Error> os_failure(int errnum, std::string_view path) {
  return std::unexpected(named(core::os_error(errnum), path));
}

// The walk's place: the source and target paths of the folder being copied and the names of its
// entries still to copy.
struct Level {
  std::vector<std::string> names;
  std::size_t next = 0;
  std::size_t source_length = 0;
  std::size_t target_length = 0;
};

class TreeCopy {
 public:
  TreeCopy(CopiedLinks links, fs::path real_root, std::string source, std::string target)
      : links_(links), real_root_(std::move(real_root)), source_(std::move(source)), target_(std::move(target)) {}

  core::Result<void> run() {
    BRENVIK_CHECK(enter());
    while (!levels_.empty()) {
      Level& level = levels_.back();
      source_.resize(level.source_length);
      target_.resize(level.target_length);
      if (level.next == level.names.size()) {
        levels_.pop_back();
        continue;
      }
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
    if (::lstat(source_.c_str(), &st) != 0) return os_failure(errno, source_);
    if (S_ISDIR(st.st_mode)) {
      if (::mkdir(target_.c_str(), 0777) != 0) return os_failure(errno, target_);
      return enter();
    }
    if (S_ISLNK(st.st_mode)) return copy_link();
    if (!S_ISREG(st.st_mode)) return std::unexpected(named(core::Error(std::string(kNotCopied)), source_));
    return copy_file(source_);
  }

  // A link to a folder is never entered, so a link loop cannot make the walk endless.
  core::Result<void> copy_link() {
    std::error_code ec;
    const fs::path written = fs::read_symlink(source_, ec);
    if (ec) return os_failure(ec.value(), source_);
    const fs::path real = fs::canonical(source_, ec);
    if (ec) return std::unexpected(named(core::os_error(ec.value()), fmt::format("{} (a link to {})", source_, written.string())));
    if (links_ == CopiedLinks::inside && !lies_within(real, real_root_))
      return core::fail("{} is a link to {}, outside the mod; an install copies only the mod's own files", source_,
                        written.string());
    const fs::file_status status = fs::status(real, ec);
    if (ec) return os_failure(ec.value(), source_);
    if (fs::is_directory(status)) return {};
    if (!fs::is_regular_file(status)) return std::unexpected(named(core::Error(std::string(kNotCopied)), source_));
    return copy_file(real);
  }

  core::Result<void> copy_file(const fs::path& from) {
    if (auto copied = copy_file_data(from, target_); !copied)
      return std::unexpected(named(std::move(copied.error()), fmt::format("copying {} to {}", source_, target_)));
    return {};
  }

  CopiedLinks links_;
  fs::path real_root_;
  std::string source_;
  std::string target_;
  std::vector<Level> levels_;
};

}  // namespace

core::Error system_error(const std::error_code& code) { return core::os_error(code.value()); }

bool exists_itself(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Opened without waiting and without following a link, and checked again once open, so that a
// pipe or a link put in the file's place after the walk looked at it can neither block the copy
// nor lead it elsewhere. Only the file's data extents are copied, by the kernel's copy: a hole
// stays a hole, so a sparse file costs what it holds, not its apparent size.
core::Result<void> copy_file_data(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return std::unexpected(core::os_error(errno));
  struct stat st{};
  int failure = ::fstat(in, &st) == 0 ? 0 : errno;
  if (!failure && !S_ISREG(st.st_mode)) {
    ::close(in);
    return std::unexpected(core::Error(std::string(kNotCopied)));
  }
  const int out = failure ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (!failure && out < 0) failure = errno;
  off_t end = st.st_size;
  off_t copied_to = 0;
  // A file with as many blocks as bytes has no holes to look for: it is one range.
  const bool sparse = static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
  for (off_t at = 0; !failure && at < end;) {
    off_t data = sparse ? ::lseek(in, at, SEEK_DATA) : at;
    if (data < 0) {
      if (errno != ENXIO) failure = errno;
      break;  // no data after `at`: the rest is a hole
    }
    const off_t hole = sparse ? std::min(end, ::lseek(in, data, SEEK_HOLE)) : end;
    if (hole < 0) {
      failure = errno;
      break;
    }
    failure = copy_range(in, out, data, hole);
    copied_to = data;
    if (data < hole) end = data;  // a file that shrank while it was copied ends there
    at = std::max(hole, data);
  }
  // The length, where it ends in a hole.
  if (!failure && copied_to < end && ::ftruncate(out, end) != 0) failure = errno;
  if (out >= 0 && ::close(out) != 0 && !failure) failure = errno;
  ::close(in);
  if (failure) return std::unexpected(core::os_error(failure));
  return {};
}

core::Result<std::uint64_t> count_replacement_textures(const fs::path& folder) {
  // The listing's error names the folder.
  const auto entries = BRENVIK_TRY(core::list_dir(folder));
  std::uint64_t count = 0;
  for (const core::DirEntry& entry : entries) {
    const WalkEntry walked = BRENVIK_TRY(walk_entry(entry.path));
    if (walked.folder_link) continue;
    if (fs::is_directory(walked.status))
      count += BRENVIK_TRY(count_replacement_textures(entry.path));
    else if (split_texture_name(std::string_view(entry.name)))
      ++count;
  }
  return count;
}

core::Result<void> copy_tree(const fs::path& source, const fs::path& destination, CopiedLinks links) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return os_failure(ec.value(), destination.string());
  fs::path real_root = fs::canonical(source, ec);
  if (ec) return os_failure(ec.value(), source.string());
  return TreeCopy(links, std::move(real_root), source.string(), destination.string()).run();
}

core::Result<void> link_or_copy_tree(const fs::path& source, const fs::path& destination, bool copy) {
  if (copy) return copy_tree(source, destination, CopiedLinks::any);
  std::error_code ec;
  fs::create_directory_symlink(source, destination, ec);
  if (ec) return std::unexpected(system_error(ec).context(fmt::format("linking {} (try --copy)", destination.string())));
  return {};
}

core::Result<void> remove_tree(const fs::path& path, std::uint64_t& removed) {
  // One path that grows and shrinks as the walk goes down and up, and the names left in each
  // folder on the way: a deep tree costs memory linear in its depth, and no call recurses.
  struct Level {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::size_t length = 0;  // of the folder's path
  };
  std::string at = path.string();
  const std::size_t root_length = at.size();
  std::vector<Level> levels;
  // An entry below the path is named; the path itself the callers name.
  const auto failed = [&](int errnum) -> core::Result<void> {
    core::Error error = core::os_error(errnum);
    if (at.size() > root_length) error.context(at);
    return std::unexpected(std::move(error));
  };
  // A link, a file or a folder: the first two go at once (a link's target is never touched),
  // a folder once it is empty.
  const auto remove_or_enter = [&](const struct stat& st) -> core::Result<void> {
    if (S_ISDIR(st.st_mode)) {
      levels.push_back({BRENVIK_TRY(core::list_dir_names(at)), 0, at.size()});
      return {};
    }
    if (::unlink(at.c_str()) != 0) return failed(errno);
    ++removed;
    return {};
  };
  struct stat st{};
  if (::lstat(at.c_str(), &st) != 0) return failed(errno);
  BRENVIK_CHECK(remove_or_enter(st));
  while (!levels.empty()) {
    Level& level = levels.back();
    at.resize(level.length);
    if (level.next == level.names.size()) {
      if (::rmdir(at.c_str()) != 0) return failed(errno);
      ++removed;
      levels.pop_back();
      continue;
    }
    at += '/';
    at += level.names[level.next++];
    if (::lstat(at.c_str(), &st) != 0) return failed(errno);
    BRENVIK_CHECK(remove_or_enter(st));
  }
  return {};
}

core::Result<void> remove_tree(const fs::path& path) {
  std::uint64_t removed = 0;
  return remove_tree(path, removed);
}

bool lies_within(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  for (auto p = path.begin(); r != root.end() && p != path.end() && *r == *p; ++r, ++p) {
  }
  return r == root.end();
}

}  // namespace brenvik::mods
