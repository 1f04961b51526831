#pragma once
// ZIP archives read through libzip, for the texture pack import and the mod install: opening,
// entry names made safe to join below a folder, link entries, and bounded extraction. The
// errors of the archive itself are libzip's texts ("Not a zip archive", "CRC error").

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"

struct zip;

namespace brenvik::mods {

// What an archive may unpack to: its entry count, and the bytes its entries decompress to in
// all (a fixed allowance plus a multiple of the archive's own size, under a ceiling), so that a
// small crafted archive cannot fill the disk.
struct ArchiveLimits {
  std::uint64_t max_entries = 1u << 20;
  std::uint64_t max_bytes = 0;
};
ArchiveLimits archive_limits_for(std::uint64_t archive_size);

// An entry name as a relative path of plain components joined by '/': '/' and '\' both
// separate, empty and "." components are dropped and ".." takes the one before it away. None
// for a name holding a NUL, starting at a root or a drive ("C:"), climbing above the start, or
// left with no component.
std::optional<std::string> sanitize_entry_name(std::string_view name);

// A folder entry: its raw name ends in '/' or '\'.
bool is_folder_entry(std::string_view raw_name);

class ZipArchive {
 public:
  // Opens the file (a failure is the system error under the path; a pipe, socket or device is
  // refused under the path, never waited on) and reads the archive's directory (a failure is
  // libzip's text under `unreadable_context`).
  static core::Result<ZipArchive> open(const std::filesystem::path& path, std::string unreadable_context);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  // The entry's name as stored (UTF-8 or guessed from the archive's flags).
  core::Result<std::string> raw_name(std::uint64_t index) const;
  // An entry made on a Unix system whose mode says symbolic link.
  bool is_link(std::uint64_t index) const;
  // The uncompressed size the directory declares, when it declares one.
  std::optional<std::uint64_t> declared_size(std::uint64_t index) const;

  // Writes the entry's data to `target` (created or truncated; the folder must exist) and
  // returns the bytes written. Fails under `shown` when the data does not match its checksum,
  // and with "{shown}: the archive unpacks to more bytes than {reader} takes" when it passes
  // `budget` bytes (the file then holds at most that many). A file that cannot be created is
  // the system error under `target`.
  core::Result<std::uint64_t> extract(std::uint64_t index, std::string_view shown, const std::filesystem::path& target,
                                      std::uint64_t budget, std::string_view reader) const;
  // The entry's data whole; "the entry holds more than {limit} bytes" when it declares or
  // yields more, libzip's text when it cannot be read or fails its checksum.
  core::Result<std::string> read(std::uint64_t index, std::uint64_t limit) const;

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  std::unique_ptr<zip, Closer> archive_;
};

}  // namespace brenvik::mods
