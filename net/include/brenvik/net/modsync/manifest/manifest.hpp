#pragma once
// The manifest of one client-mod folder: its offered files, each with its size, its SHA-256 and,
// for files over 64 MiB, the SHA-256 of each 8 MiB piece; hashed on the data-parallel pool, with
// a cache file that keeps the hashes of unchanged files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/net/protocol/offer.hpp"

namespace brenvik::net::modsync {

using protocol::ManifestFile;
using protocol::ModKind;
using protocol::ModManifest;
using protocol::Sha256;
// One entry of the manifest cache: a file's path, size, modification time and hashes.
using HashedFile = protocol::CachedManifestFile;

// Log lines of the manifest carry the target "brenvik_net::modsync::manifest".
const core::log::Logger& manifest_log();

inline constexpr std::size_t max_mod_id_length = 64;
inline constexpr std::size_t max_mod_files = 200'000;
inline constexpr std::size_t max_mod_folders = 50'000;  // folders listed by one walk
inline constexpr std::size_t max_listed_entries = 400'000;  // entries looked at by one walk
inline constexpr unsigned max_folder_depth = 31;  // the mod folder is depth 0
inline constexpr std::uint64_t piece_size = 8'388'608;
inline constexpr std::uint64_t pieces_above = 67'108'864;  // files up to 64 MiB carry no pieces
inline constexpr std::size_t read_buffer_size = 1'048'576;

// One listed file of a folder walk.
struct ModFolderEntry {
  std::string rel_path;  // relative to the mod folder, "/" separators
  std::filesystem::path full_path;
  // The file's resolved path: the same for every path through links that reaches it, so that
  // one file is read once however many links lead to it.
  std::filesystem::path real_path;
};

struct FileHashes {
  Sha256 sha256{};
  std::vector<Sha256> pieces;
};

Sha256 sha256_of(std::span<const std::uint8_t> bytes);

// The SHA-256 of the whole file and, above 64 MiB, of each 8 MiB piece.
core::Result<FileHashes> hash_file(const std::filesystem::path& path);

// Not empty, no "\", no empty segment, no segment that begins with "." or names a drive.
bool is_plain_relative_path(std::string_view path);
// For session mods: mod.ron, scripts/**.luau and images/**.png (extensions in any case).
bool is_offered_file(ModKind kind, std::string_view path);

// Appends every offered file below `folder` (at `depth` below `root`). Links are followed while
// they lead to a place inside the mod folder; a link that leads outside it is skipped. The walk
// ends with an error once it has listed over 50,000 folders, 400,000 entries or 200,000
// offered files.
core::Result<void> walk_mod_folder(const std::filesystem::path& folder, const std::filesystem::path& root,
                                   ModKind kind, unsigned depth, std::vector<ModFolderEntry>& out);

// The cache file's entries; nothing when it cannot be read or decoded whole.
std::optional<std::vector<HashedFile>> read_manifest_cache(const std::filesystem::path& path);

// The manifest of one mod folder, its id the folder's name. With a cache path, unchanged files
// (same path, size and modification time) take their hashes from the cache, and the cache is
// written anew.
core::Result<ModManifest> hash_mod_folder(const std::filesystem::path& folder, ModKind kind, std::string_view version,
                                          const std::optional<std::filesystem::path>& cache);

}  // namespace brenvik::net::modsync
