#pragma once
// The one file system every loader reads game files through: the disc's two archives with the
// enabled mods laid over them (files replacing disc files of the same normalised path, and
// ".patch.ron" table patches applied on read), the asset cache and the boot file. Built once,
// never changed; copies share everything.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/table_patcher.hpp"
#include "brenvik/assets/memo/memo.hpp"

namespace brenvik::assets {

// A mod's file for one path, and (same fields) one of its patch files.
struct ModFile {
  std::filesystem::path path;                 // on the host file system
  std::shared_ptr<const std::string> mod_id;
  std::uint64_t mod_index = 0;                // the mod's position among those with a folder for this archive
};
using PatchFile = ModFile;

using OverrideMap = std::unordered_map<std::string, ModFile>;
using PatchMap = std::unordered_map<std::string, std::vector<PatchFile>>;

struct PakView {
  std::shared_ptr<const Pak> pak;
  std::shared_ptr<const OverrideMap> overrides;  // normalised path -> the mod file that replaces it
  std::shared_ptr<const PatchMap> patches;       // normalised target path -> its patches in load order
  std::shared_ptr<const TablePatcher> patcher;   // set by the mods library on the EE view only
};

// Which archive a read goes through.
enum class ArchiveView { ee, iop };

struct AssetFs {
  PakView ee;
  PakView iop;
  std::shared_ptr<Memo> memo;
  std::shared_ptr<const Bytes> boot_file;  // none when the disc has no boot file

  const PakView& view(ArchiveView which) const { return which == ArchiveView::ee ? ee : iop; }
};

// One enabled mod's folders, in load order. A mod may be given in consecutive entries with the
// same id (its built vehicle files first, then its own files): they count as one mod, later
// entries overriding earlier ones silently.
struct ModPakDirs {
  std::string id;
  std::optional<std::filesystem::path> ee_dir;   // the mod's data/ee folder
  std::optional<std::filesystem::path> iop_dir;  // the mod's data/iop folder
};

struct ModFolder {
  std::string mod_id;
  std::filesystem::path folder;
};

struct WalkedFile {
  std::string relative;  // components joined with '/'
  std::filesystem::path path;

  bool operator==(const WalkedFile&) const = default;
};

Result<AssetFs> build_asset_fs(Disc disc, std::span<const ModPakDirs> mods);

// Lays the mods' folders over one archive; `archive` ("EE" or "IOP") names it in log lines.
Result<PakView> index_pak_with_mods(std::shared_ptr<const Pak> pak, std::span<const ModFolder> mods,
                                    std::string_view archive);

// Every file below `root`, in name-byte order, skipping names that are not UTF-8 or begin with
// '.', and links that lead out of the root.
Result<std::vector<WalkedFile>> walk_mod_dir(const std::filesystem::path& root);

// A mod's file laid over the disc holds at most this many bytes (the disc's own files are far
// smaller); a larger one fails its read, naming the file and the limit, before it is read.
inline constexpr std::uint64_t kMaxModFileBytes = std::uint64_t{256} << 20;

// The file's bytes after mod replacement and table patches; an error, never empty bytes, for a
// path that neither a mod nor the disc provides.
Result<Bytes> read_patched_file(const AssetFs& fs, std::string_view path, ArchiveView view = ArchiveView::ee);

// True when a mod replaces the path or the disc's EE archive holds it (patches alone do not count).
bool asset_exists(const AssetFs& fs, std::string_view path);

// The memo slot of (T, path) in the file system's cache, loaded with `load(fs)` on first use.
template <class T, class Load>
Result<std::shared_ptr<const T>> get_or_load(const AssetFs& fs, std::string_view path, Load&& load) {
  return fs.memo->get_or_load<T>(path, [&] { return load(fs); });
}

}  // namespace brenvik::assets
