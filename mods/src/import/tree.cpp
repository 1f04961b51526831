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

core::Error with_path(core::Error error, const fs::path& path) { return std::move(error.context(path.string())); }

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

core::Result<void> copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(system_error(ec));
  const auto entries = BRENVIK_TRY(core::list_dir(source));
  for (const core::DirEntry& entry : entries) {
    const WalkEntry walked = BRENVIK_TRY(walk_entry(entry.path));
    if (walked.folder_link) continue;
    if (fs::is_directory(walked.status)) {
      BRENVIK_CHECK(copy_tree(entry.path, destination / entry.name));
      continue;
    }
    // Opening a pipe or a device would wait for a writer for good, or read without end: the copy
    // refuses it, as it refuses any entry it cannot copy.
    if (!fs::is_regular_file(walked.status))
      return std::unexpected(with_path(core::Error(std::string(kNotCopied)), entry.path));
    // A link to a file is copied as its target's bytes.
    const fs::path from = fs::is_symlink(fs::symlink_status(entry.path, ec)) ? fs::canonical(entry.path, ec) : entry.path;
    if (ec) return std::unexpected(with_path(system_error(ec), entry.path));
    if (auto copied = copy_file_data(from, destination / entry.name); !copied)
      return std::unexpected(with_path(std::move(copied.error()), entry.path));
  }
  return {};
}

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
  for (off_t at = 0; !failure && at < end;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) failure = errno;
      break;  // no data after `at`: the rest is a hole
    }
    const off_t hole = std::min(end, ::lseek(in, data, SEEK_HOLE));
    if (hole < 0) {
      failure = errno;
      break;
    }
    failure = copy_range(in, out, data, hole);
    if (data < hole) end = data;  // a file that shrank while it was copied ends there
    at = std::max(hole, data);
  }
  // The length, a trailing hole included.
  if (!failure && ::ftruncate(out, std::min(end, st.st_size)) != 0) failure = errno;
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

core::Result<void> link_or_copy_tree(const fs::path& source, const fs::path& destination, bool copy) {
  if (copy) return copy_tree(source, destination);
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
