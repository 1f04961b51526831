/*
 * Reads whole files or ranges of them, describes and lists paths, and replaces files in one step,
 * on top of the POSIX calls. System errors are reported through path_error, which joins the errno
 * text with the path. The whole-file readers share read_whole, which holds what it reads to a byte
 * limit, while File keeps one descriptor open for reads at given offsets. The writers share
 * write_atomic, which fills a temporary file and renames it over the target.
 */
#include "brenvik/core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace brenvik::core {
namespace {

std::unexpected<Error> path_error(const std::filesystem::path& path, int errnum) {
  return std::unexpected(os_error(errnum).context(path.string()));
}

// A link described by lstat is neither a regular file nor a folder, so it becomes FileKind::other,
// as pipes and devices do.
Metadata metadata_from(const struct stat& st) {
  Metadata m;
  m.kind = S_ISREG(st.st_mode) ? FileKind::file : S_ISDIR(st.st_mode) ? FileKind::folder : FileKind::other;
  m.size = static_cast<std::uint64_t>(st.st_size);
  // Widened before the multiplication, so that a narrower time type cannot overflow: 2 s and 5 ns
  // give 2000000005.
  m.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return m;
}

// write may take fewer bytes than it is offered, so the span is cut by what was taken and the rest
// is offered again. An empty span succeeds without a call.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return path_error(path, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// The size is taken once, here; the read_at that returns Bytes measures against it even if the
// file changes later.
Result<File> File::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path_error(path, errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the cause is saved first.
    const int e = errno;
    ::close(fd);
    return path_error(path, e);
  }
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return path_error(path, EISDIR);
  }
  return File(fd, static_cast<std::uint64_t>(st.st_size), path);
}

// The source is left with -1, which its destructor takes as nothing to close, so the descriptor
// keeps a single owner.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// pread takes the offset as an argument and leaves the descriptor's own position alone. The span
// is filled completely or an error comes back, and then its first part may already be overwritten.
Result<void> File::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return path_error(path_, errno);
    }
    if (n == 0) return fail("{}: unexpected end of file at offset {}", path_.string(), offset);
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<Bytes> File::read_at(std::uint64_t offset, std::size_t length) const {
  // Testing the offset first keeps the subtraction from wrapping, and offset + length, which could
  // overflow, is not needed. With a size of 100 and an offset of 90, a length of 10 passes and 11
  // fails. The test stands before the allocation, so an excessive length costs no memory.
  if (offset > size_ || length > size_ - offset)
    return fail("{}: read of {} bytes at offset {} runs past the end ({} bytes)", path_.string(),
                length, offset, size_);
  Bytes out(length);
  BRENVIK_CHECK(read_at(offset, std::span(out)));
  return out;
}

// Only whole multiples are shortened, so nothing is rounded: 2097152 gives "2 MiB", 1572864 stays
// "1572864 bytes".
std::string size_limit_text(std::uint64_t bytes) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
  return fmt::format("{} bytes", bytes);
}

namespace {

std::unexpected<Error> over_limit(const std::filesystem::path& path, std::uint64_t size, std::uint64_t max_bytes) {
  return fail("{}: {} bytes, more than the {} that such a file may hold", path.string(), size,
              size_limit_text(max_bytes));
}

// The one whole-file read. Opened without waiting (a pipe with no writer would hold the open)
// and judged by fstat on what was opened; `missing` tells a caller that nothing was there.
template <class Buffer>
Result<Buffer> read_whole(const std::filesystem::path& path, std::uint64_t max_bytes, bool follow_links,
                          bool* missing = nullptr) {
  // O_NOFOLLOW refuses a link as the last part of the path; links among the folders before it are
  // still followed.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int error = errno;
    if (missing) *missing = error == ENOENT;
    // ELOOP also comes from too many links on the way to the file, so the path itself is checked
    // before it is called a link.
    if (!follow_links && error == ELOOP && is_link(path)) return fail("{}: a link, not a file", path.string());
    return path_error(path, error);
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return path_error(path, errno);
  // A folder is the system's "Is a directory" where links are followed, as any open would say;
  // the read that takes only a file itself names a folder like anything else that is no file.
  if (S_ISDIR(st.st_mode) && follow_links) return path_error(path, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("{}: not a file", path.string());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return over_limit(path, size, max_bytes);
  Buffer out;
  // The size is only a reservation: the loop reads to the end of the file, so one that reports 0
  // bytes yet has content, as under /proc, is read too.
  out.reserve(static_cast<std::size_t>(size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return path_error(path, errno);
    }
    if (n == 0) return out;
    // A file that grows while it is read is held to the same limit.
    const auto got = static_cast<std::uint64_t>(n);
    // out.size() never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 100 and
    // 80 bytes held, 20 more pass and 21 fail.
    if (got > max_bytes - out.size()) return over_limit(path, out.size() + got, max_bytes);
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

Result<Bytes> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return read_whole<Bytes>(path, max_bytes, true);
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return read_whole<std::string>(path, max_bytes, true);
}

// ENOENT, which a missing parent folder gives too, becomes an empty optional instead of an error.
// A link is an error even when its target is gone, because the open stops at the link itself.
Result<std::optional<std::string>> read_regular_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  bool missing = false;
  auto text = read_whole<std::string>(path, max_bytes, false, &missing);
  if (!text) {
    if (missing) return std::nullopt;
    return std::unexpected(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

Result<Metadata> metadata(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return path_error(path, errno);
  return metadata_from(st);
}

Result<Metadata> link_metadata(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return path_error(path, errno);
  return metadata_from(st);
}

// A failed lstat gives false as well, so false does not show that the path exists.
bool is_link(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return path_error(path, errno);
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on failure, and errno alone tells them apart: it is
  // cleared here and saved before closedir can change it.
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), path / std::string(name)});
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return path_error(path, e);
  // readdir promises no order; sorting by bytes makes the result repeatable, with "B" before "a".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::vector<std::string>> list_dir_names(const std::filesystem::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return path_error(path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return path_error(path, e);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Whoever opens `path` finds the old content or the new, not a mixture, because rename puts the
// finished file in place. Rename works within one file system, so a caller's `temp` must lie on
// the same one as `path`. A link at `path` is itself replaced, not the file it points to.
Result<void> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const std::optional<std::filesystem::path>& temp, unsigned mode, bool exact_mode) {
  const std::filesystem::path tmp = temp ? *temp : std::filesystem::path(path.string() + ".tmp");
  // The temporary name is this writer's own: whatever a stale entry is (a link to another file
  // included), it goes, and the new file is created afresh without following a link put there.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return path_error(tmp, errno);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return path_error(tmp, errno);
  // `written` keeps the first failure and the later steps are skipped once it holds one, except
  // close, which runs in any case.
  auto written = write_all(fd, bytes, tmp);
  // The bits asked for, not narrowed by the umask: the file takes the place of one that had them.
  if (written && exact_mode && ::fchmod(fd, mode) != 0) written = path_error(tmp, errno);
  // The data is flushed before the rename, so that the name does not come to stand for content
  // still unwritten.
  if (written && ::fsync(fd) != 0) written = path_error(tmp, errno);
  if (::close(fd) != 0 && written) written = path_error(tmp, errno);
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = path_error(path, errno);
  if (!written) ::unlink(tmp.c_str());
  return written;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               std::optional<std::filesystem::path> temp, unsigned mode) {
  return write_atomic(path, bytes, temp, mode, false);
}

// With a umask of 022, a mode of 0666 ends as 0644 through write_file_atomic but stays 0666 here.
Result<void> write_file_atomic_keeping_mode(const std::filesystem::path& path, std::string_view text,
                                            const std::filesystem::path& temp, unsigned mode) {
  return write_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), temp, mode,
                      true);
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                               std::optional<std::filesystem::path> temp, unsigned mode) {
  return write_file_atomic(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), std::move(temp), mode);
}

}  // namespace brenvik::core
