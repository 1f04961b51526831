/*
 * Wraps POSIX and std::filesystem calls so that a failure becomes a Result with the system's error
 * and the path. Files are written in place, so a failed write can leave a shortened file behind,
 * and callers need their own sign that the output is complete.
 */
#include "vehicles/build_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "brenvik/core/files.hpp"

namespace brenvik::mods::vehicles_detail {
namespace {

std::unexpected<core::Error> path_error(const std::filesystem::path& path, int errnum) {
  return std::unexpected(core::os_error(errnum).context(path.string()));
}

}  // namespace

Result<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return path_error(path, errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return path_error(path, e);
    }
    // One write may take only part of the bytes; the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on closing.
  if (::close(fd) != 0) return path_error(path, errno);
  return {};
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text) {
  return write_whole_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return path_error(path, errno);
  return {};
}

Result<void> remove_file_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return path_error(path, errno);
  return {};
}

// A path that does not exist counts as success, unlike in remove_file, because remove_all reports
// no error for it.
Result<void> remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return path_error(path, ec.value());
  return {};
}

// Replaces an existing target file. An error names the target, not the source.
Result<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return path_error(to, errno);
  return {};
}

Result<void> create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return path_error(path, ec.value());
  return {};
}

bool is_regular_file(const std::filesystem::path& path) {
  // A path whose metadata cannot be read, such as a missing one, gives false.
  auto meta = core::link_metadata(path);
  return meta && meta->kind == core::FileKind::file;
}

}  // namespace brenvik::mods::vehicles_detail
