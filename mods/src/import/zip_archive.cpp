// ZIP archives through libzip.
#include "brenvik/mods/import/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/text.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

// 256 MiB on top of the scaled limit, so that small archives with well-packed images still fit.
constexpr std::uint64_t kAllowanceBytes = 256ull << 20;
constexpr std::uint64_t kBytesPerArchiveByte = 100;
constexpr std::uint64_t kCeilingBytes = 64ull << 30;
constexpr std::size_t kBufferSize = 64 << 10;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

core::Error zip_error_text(zip_error_t* error) { return core::Error(zip_error_strerror(error)); }

core::Error with_context(core::Error error, std::string_view outer) {
  return std::move(error.context(std::string(outer)));
}

}  // namespace

// The limit grows with the archive and stops at the ceiling. A 10 MiB archive may unpack to 10 *
// 100 + 256 = 1256 MiB; from about 653 MiB of archive on, the limit stays at 64 GiB.
ArchiveLimits archive_limits_for(std::uint64_t archive_size) {
  ArchiveLimits limits;
  // The size is compared with the divided ceiling before it is multiplied, so the product cannot
  // overflow 64 bits however large the archive is.
  const std::uint64_t scaled =
      archive_size > kCeilingBytes / kBytesPerArchiveByte ? kCeilingBytes : archive_size * kBytesPerArchiveByte;
  limits.max_bytes = scaled > kCeilingBytes - kAllowanceBytes ? kCeilingBytes : scaled + kAllowanceBytes;
  return limits;
}

// Resolves an entry name to a relative path joined with '/', or nothing when it is absolute, has a
// drive prefix or climbs above its start. "a/./b\..\c.png" gives "a/c.png": "b" is pushed and
// popped again. "a/../../b" is refused, because the second ".." finds no part left to pop.
std::optional<std::string> sanitize_entry_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  // A drive prefix is refused even without a separator after it, as in "C:x".
  if (name.size() >= 2 && name[1] == ':' && core::ascii_lower(name[0]) >= 'a' && core::ascii_lower(name[0]) <= 'z')
    return std::nullopt;
  std::vector<std::string_view> parts;
  // The loop runs while start equals the size too, so a trailing separator gives one last empty
  // part, which is skipped. After the last part start is size + 1, which ends the loop.
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // Names such as "." or "a/.." resolve to no part at all and leave nothing to write to.
  if (parts.empty()) return std::nullopt;
  std::string joined(parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i) {
    joined += '/';
    joined += parts[i];
  }
  return joined;
}

// Needs the raw name: sanitize_entry_name drops a trailing separator, and with it the mark of a
// folder.
bool is_folder_entry(std::string_view raw_name) { return raw_name.ends_with('/') || raw_name.ends_with('\\'); }

// Closes the archive without writing anything back.
void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

// Failures to open or examine the file are reported with its path; unreadable_context labels only
// libzip's refusal to read the descriptor as an archive.
core::Result<ZipArchive> ZipArchive::open(const fs::path& path, std::string unreadable_context) {
  // Opened without waiting, and a pipe, socket or device refused: opening a pipe named like an
  // archive would wait for a writer for good (on the window's thread, for an install's mod.ron).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(with_context(core::os_error(errno), path.string()));
  struct stat st{};
  // errno is saved at once, since the close below may overwrite it.
  const int failure = ::fstat(fd, &st) == 0 ? 0 : errno;
  const bool special = !failure && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
  if (failure || special) {
    ::close(fd);
    core::Error error = failure ? core::os_error(failure) : core::Error("a pipe, socket or device, not an archive");
    return std::unexpected(with_context(std::move(error), path.string()));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!archive) {
    ::close(fd);  // libzip takes the descriptor over only on success
    // zip_fdopen hands back only a code, so an error object is built from it to get the text. The
    // text has to be taken before zip_error_fini, which releases what the object holds.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    core::Error out = zip_error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(with_context(std::move(out), unreadable_context));
  }
  // From here on the ZipArchive owns the handle, and the descriptor is closed along with it.
  return ZipArchive(archive);
}

// libzip reports a missing archive as -1; that counts as no entries, so loops over the count do
// nothing.
std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t entries = zip_get_num_entries(archive_.get(), 0);
  return entries < 0 ? 0 : static_cast<std::uint64_t>(entries);
}

// ZIP_FL_ENC_GUESS has libzip guess the name's encoding and return UTF-8. The pointer belongs to
// the archive, hence the copy into a string.
core::Result<std::string> ZipArchive::raw_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
  if (!name) return std::unexpected(zip_error_text(zip_get_error(archive_.get())));
  return std::string(name);
}

// Unix archivers keep the file mode in the upper 16 bits of the attributes. 0xA1FF0000 shifted
// gives 0xA1FF, whose type bits 0xA000 mean a symbolic link. Entries from other systems, or
// without readable attributes, count as no link.
bool ZipArchive::is_link(std::uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// This is only what the archive claims. Callers use it to refuse early, while extract and read
// count the real bytes as well.
std::optional<std::uint64_t> ZipArchive::declared_size(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return stat.size;
}

// Unpacks one entry into target and returns the bytes written, at most budget. With a budget of
// 100000 the first full block of 65536 leaves 34464; if another full block follows, 34464 bytes of
// it are written and the call fails. A failed call leaves the partly written file in place.
core::Result<std::uint64_t> ZipArchive::extract(std::uint64_t index, std::string_view shown, const fs::path& target,
                                                std::uint64_t budget, std::string_view reader) const {
  // The entry is opened before the target, so an unreadable entry neither creates nor truncates a
  // file.
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive_.get(), index, 0));
  if (!entry) return std::unexpected(with_context(zip_error_text(zip_get_error(archive_.get())), shown));
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
  if (!out) return std::unexpected(with_context(core::os_error(errno), target.string()));
  std::array<char, kBufferSize> buffer;
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(with_context(zip_error_text(zip_file_get_error(entry.get())), shown));
    if (got == 0) break;
    const auto size = static_cast<std::uint64_t>(got);
    // written never exceeds budget, so the subtraction cannot wrap. An entry that fills the budget
    // exactly still passes.
    if (size > budget - written) {
      // What fits of the allowance is written, nothing past it.
      (void)std::fwrite(buffer.data(), 1, static_cast<std::size_t>(budget - written), out.get());
      return core::fail("{}: the archive unpacks to more bytes than {} takes", shown, reader);
    }
    written += size;
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out.get()) != static_cast<std::size_t>(got))
      return std::unexpected(with_context(core::os_error(errno), shown));
  }
  // Closed by hand because buffered bytes may fail to reach the disk only now. The release keeps
  // the deleter from closing the file a second time.
  if (std::fclose(out.release()) != 0) return std::unexpected(with_context(core::os_error(errno), shown));
  return written;
}

// Returns an entry of at most limit bytes in memory. A declared size above the limit is refused
// before anything is unpacked; the loop checks again, since that size may be absent or wrong.
core::Result<std::string> ZipArchive::read(std::uint64_t index, std::uint64_t limit) const {
  const auto too_large = [&] { return core::fail("the entry holds more than {} bytes", limit); };
  if (const auto size = declared_size(index); size && *size > limit) return too_large();
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive_.get(), index, 0));
  if (!entry) return std::unexpected(zip_error_text(zip_get_error(archive_.get())));
  std::string data;
  std::array<char, 8192> buffer;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(zip_error_text(zip_file_get_error(entry.get())));
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > limit - data.size()) return too_large();
    data.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return data;
}

}  // namespace brenvik::mods
