// Texture packs in ZIP archives, read through libzip.
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/mods/import/texture_name.hpp"
#include "brenvik/mods/import/texture_pack.hpp"
#include "brenvik/mods/import/tree.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

constexpr std::uint64_t kAllowanceBytes = 256ull << 20;
constexpr std::uint64_t kBytesPerArchiveByte = 100;
constexpr std::uint64_t kCeilingBytes = 64ull << 30;
constexpr std::size_t kBufferSize = 8192;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

core::Error zip_error_text(zip_error_t* error) { return core::Error(zip_error_strerror(error)); }

core::Result<std::unique_ptr<zip_t, ArchiveCloser>> open_archive(const fs::path& pack) {
  int code = 0;
  zip_t* archive = zip_open(pack.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    core::Error out = zip_error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(out.context(pack.string())));
  }
  return std::unique_ptr<zip_t, ArchiveCloser>(archive);
}

// An entry made on a Unix system whose mode says symbolic link.
bool is_link_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

core::Result<std::uint64_t> extract_entry(zip_t* archive, zip_uint64_t index, std::string_view name,
                                          const fs::path& target, std::uint64_t budget) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(std::move(system_error(ec).context(target.parent_path().string())));
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::unexpected(std::move(zip_error_text(zip_get_error(archive)).context(std::string(name))));
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
  if (!out) return std::unexpected(std::move(core::os_error(errno).context(target.string())));
  std::array<char, kBufferSize> buffer;
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(std::move(zip_error_text(zip_file_get_error(entry.get())).context(std::string(name))));
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    if (written > budget) return core::fail("{}: the archive unpacks to more bytes than an import takes", name);
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out.get()) != static_cast<std::size_t>(got))
      return std::unexpected(std::move(core::os_error(errno).context(std::string(name))));
  }
  if (std::fclose(out.release()) != 0) return std::unexpected(std::move(core::os_error(errno).context(std::string(name))));
  return written;
}

}  // namespace

ArchiveLimits archive_limits_for(std::uint64_t archive_size) {
  ArchiveLimits limits;
  const std::uint64_t scaled =
      archive_size > kCeilingBytes / kBytesPerArchiveByte ? kCeilingBytes : archive_size * kBytesPerArchiveByte;
  limits.max_bytes = scaled > kCeilingBytes - kAllowanceBytes ? kCeilingBytes : scaled + kAllowanceBytes;
  return limits;
}

std::optional<fs::path> archive_entry_target(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.ends_with('/') || name.ends_with('\\')) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && core::ascii_lower(name[0]) >= 'a' && core::ascii_lower(name[0]) <= 'z')
    return std::nullopt;
  std::vector<std::string_view> parts;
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
  if (parts.empty() || !split_texture_name(parts.back())) return std::nullopt;
  std::size_t first = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (core::equals_ignoring_ascii_case(parts[i], "replacements")) first = i + 1;
  fs::path target;
  for (std::size_t i = first; i < parts.size(); ++i) target /= fs::path(std::string(parts[i]));
  return target;
}

core::Result<std::uint64_t> extract_pcsx2_archive(const fs::path& pack, const fs::path& destination,
                                                  const ArchiveLimits& limits) {
  auto archive = BRENVIK_TRY(open_archive(pack));
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_entries)
    return core::fail("{} has {} entries; an import reads at most {}", pack.string(), entries, limits.max_entries);
  std::uint64_t count = 0;
  std::uint64_t unpacked = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(entries); ++index) {
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw_name) return std::unexpected(std::move(zip_error_text(zip_get_error(archive.get())).context(pack.string())));
    const std::string_view name = raw_name;
    const auto target = archive_entry_target(name);
    if (!target || is_link_entry(archive.get(), index)) continue;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
        stat.size > limits.max_bytes - unpacked)
      return core::fail("{}: {} unpacks to {} bytes, more than the {} an import of this archive takes in all",
                        pack.string(), name, stat.size, limits.max_bytes);
    unpacked += BRENVIK_TRY(extract_entry(archive.get(), index, name, destination / *target, limits.max_bytes - unpacked));
    ++count;
  }
  if (count == 0)
    return core::fail("{} holds no PCSX2 replacement textures (<hash>.dds / <hash>.png)", pack.string());
  return count;
}

}  // namespace brenvik::mods
