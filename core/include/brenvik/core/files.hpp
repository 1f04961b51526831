#pragma once
// The one file-access service: whole reads, positioned reads, metadata, sorted folder listings
// and replacement through a temporary name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::core {

using Bytes = std::vector<std::uint8_t>;

// No bound on a whole read: for the program's own files and the disc image's folder.
inline constexpr std::uint64_t kNoSizeLimit = UINT64_MAX;
// The bound on a text file in the struct notation that comes from outside: the settings, a mod's
// manifest and its definition files, whether read by the mods library, the disc look-up or the
// server's mod offering.
inline constexpr std::uint64_t kMaxTextFileBytes = std::uint64_t{1} << 20;

// The whole regular file at a path (links followed), judged on the opened file so that what is
// read is what was judged: a pipe, socket or device fails rather than being waited on (the open
// does not wait for a writer), and a file of more than `max_bytes` fails before anything is
// read, naming the file and the limit (so does one that grows past it while it is read). Files
// that come from outside (mods, settings) are read with the limit their kind allows.
Result<Bytes> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kNoSizeLimit);
Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes = kNoSizeLimit);
// The same read, except that a link at the name fails rather than being followed, and nothing
// there gives none rather than an error.
Result<std::optional<std::string>> read_regular_text_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes = kNoSizeLimit);
// A size limit as the refusals name it: "1 MiB", "256 MiB", else the bytes.
std::string size_limit_text(std::uint64_t bytes);

// An open file for positioned reads; a read continues after short reads until it has every byte
// asked for, and reports an error at the end of the file.
class File {
 public:
  static Result<File> open(const std::filesystem::path& path);
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }
  Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  Result<Bytes> read_at(std::uint64_t offset, std::size_t length) const;

 private:
  File(int fd, std::uint64_t size, std::filesystem::path path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::filesystem::path path_;
};

enum class FileKind { file, folder, other };

struct Metadata {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the Unix epoch
};

// Metadata of the file a path names, following symbolic links.
Result<Metadata> metadata(const std::filesystem::path& path);
// Metadata of the path itself: a symbolic link is reported as `other`.
Result<Metadata> link_metadata(const std::filesystem::path& path);
bool is_link(const std::filesystem::path& path);

struct DirEntry {
  std::string name;
  std::filesystem::path path;
};
// The entries of a folder (without "." and ".."), sorted by the bytes of their names.
Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& path);
// The names alone, sorted the same way: a walk that keeps the listings of every folder on its
// way down holds each name once, not a full path per entry, so a deep tree costs memory linear
// in its depth.
Result<std::vector<std::string>> list_dir_names(const std::filesystem::path& path);

// Writes `bytes` to `temp` (default: the path with ".tmp" added), flushes it to disk and renames
// it over `path`; on failure the old file stays and the temporary file is removed. A stale entry
// at the temporary name is removed first and the temporary is created exclusively, never through
// a symbolic link.
Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               std::optional<std::filesystem::path> temp = std::nullopt,
                               unsigned mode = 0644);
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                               std::optional<std::filesystem::path> temp = std::nullopt,
                               unsigned mode = 0644);
// As write_file_atomic, for a file that takes the place of one the user owns: the new file gets
// exactly the permission bits `mode` (the old file's), which the umask would otherwise narrow.
Result<void> write_file_atomic_keeping_mode(const std::filesystem::path& path, std::string_view text,
                                            const std::filesystem::path& temp, unsigned mode);

}  // namespace brenvik::core
