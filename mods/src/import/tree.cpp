#include "brenvik/mods/import/tree.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

constexpr std::string_view kNotAFile = "neither a file nor a folder (a pipe, socket or device), so it is not copied";

// The file's bytes (a link's target's) into a new or truncated file, by the kernel's copy. Opened
// without waiting and checked again once open, so that a pipe put in the file's place after the
// walk looked at it cannot block the copy either.
core::Result<void> copy_file_bytes(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return std::unexpected(core::os_error(errno));
  struct stat st{};
  int failure = ::fstat(in, &st) == 0 ? 0 : errno;
  if (!failure && !S_ISREG(st.st_mode)) {
    ::close(in);
    return std::unexpected(core::Error(std::string(kNotAFile)));
  }
  const int out = failure ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (!failure && out < 0) failure = errno;
  for (off_t left = st.st_size; !failure && left > 0;) {
    const ssize_t sent = ::sendfile(out, in, nullptr, static_cast<std::size_t>(std::min<off_t>(left, 1 << 30)));
    if (sent < 0) failure = errno;
    if (sent <= 0) break;  // a file that shrank while it was copied ends there
    left -= sent;
  }
  if (out >= 0 && ::close(out) != 0 && !failure) failure = errno;
  ::close(in);
  if (failure) return std::unexpected(core::os_error(failure));
  return {};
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
      return std::unexpected(with_path(core::Error(std::string(kNotAFile)), entry.path));
    if (auto copied = copy_file_bytes(entry.path, destination / entry.name); !copied)
      return std::unexpected(with_path(std::move(copied.error()), entry.path));
  }
  return {};
}

}  // namespace

core::Error system_error(const std::error_code& code) { return core::os_error(code.value()); }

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

core::Result<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(path, ec);
  if (ec) return std::unexpected(system_error(ec));
  if (fs::is_directory(own)) {
    const auto entries = BRENVIK_TRY(core::list_dir(path));
    for (const core::DirEntry& entry : entries) BRENVIK_CHECK(remove_tree(entry.path));
  }
  // A link, a file or a now empty folder.
  fs::remove(path, ec);
  if (ec) return std::unexpected(system_error(ec));
  return {};
}

bool lies_within(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  for (auto p = path.begin(); r != root.end() && p != path.end() && *r == *p; ++r, ++p) {
  }
  return r == root.end();
}

}  // namespace brenvik::mods
