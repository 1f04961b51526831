/*
 * Turns a mod folder into a manifest. hash_mod_folder takes the id from the folder's name, lists
 * the offered files with walk_mod_folder, sorts them and has hash_entries read them in parallel.
 * With a cache file, a file whose path, size and modification time match its record keeps the
 * recorded hash and is not read. The cache is rewritten once all hashes are known, and only then
 * is the encoded manifest held against its size limit. The lookup tables hold views and pointers
 * into the entry and cache vectors, so those must stay unchanged while hashing runs.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/net/modsync/manifest/manifest.hpp"
#include "brenvik/net/modsync/manifest/seeded_hash.hpp"

namespace brenvik::net::modsync {
namespace {

using core::Result;

// The folder's last component, trailing separators ignored; nothing for ".", ".." or a root.
std::optional<std::string> folder_name(const std::filesystem::path& folder) {
  // filename() of a path that ends in a separator is empty, so "mods/abc//" is first cut to
  // "mods/abc" and gives "abc". A lone "/" is kept and then refused.
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = std::filesystem::path(text).filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/" || !core::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Tested by ASCII ranges and not with isalnum, so the locale has no say and a byte of a multi-byte
// character simply fails.
bool is_mod_id(std::string_view id) {
  if (id.empty() || id.size() > max_mod_id_length) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Seconds and nanoseconds since 1970; (0, 0) for an earlier time.
std::pair<std::uint64_t, std::uint32_t> modification_stamp(std::int64_t modified_ns) {
  // The remainder of a negative number is negative in C++, and the unsigned casts would turn it
  // into a huge stamp. A time of 1'500'000'000 gives (1, 500'000'000).
  if (modified_ns < 0) return {0, 0};
  return {static_cast<std::uint64_t>(modified_ns / 1'000'000'000),
          static_cast<std::uint32_t>(modified_ns % 1'000'000'000)};
}

using CacheMap = std::unordered_map<std::string_view, const HashedFile*, SeededTextHash>;

// The metadata is read before the content. If a write during hashing moves the file's time, the
// recorded stamp is the older one, and the next run reads the file again instead of trusting the
// record.
Result<HashedFile> hash_entry(const ModFolderEntry& entry, const CacheMap& cached) {
  const auto meta = BRENVIK_TRY(core::metadata(entry.full_path));
  HashedFile file;
  file.path = entry.rel_path;
  file.size = meta.size;
  std::tie(file.stamp, file.stamp_fraction) = modification_stamp(meta.modified_ns);
  if (const auto hit = cached.find(file.path); hit != cached.end() && hit->second->size == file.size &&
                                               hit->second->stamp == file.stamp &&
                                               hit->second->stamp_fraction == file.stamp_fraction) {
    file.hash = hit->second->hash;
    file.blobs = hit->second->blobs;
    return file;
  }
  auto hashes = BRENVIK_TRY(hash_file(entry.full_path));
  file.hash = hashes.sha256;
  file.blobs = std::move(hashes.pieces);
  return file;
}

// Hashes the entries on the general data-parallel pool, keeping their order. The first error
// recorded wins; once one is recorded, the workers stop taking entries. A file that links make
// appear under several paths is read once: its other entries copy the first one's values.
Result<std::vector<HashedFile>> hash_entries(const std::vector<ModFolderEntry>& entries, const CacheMap& cached) {
  // first_of[i] is the index of the first entry with the same real path, and firsts lists the
  // entries to be read. Real paths A, B, A give first_of {0, 1, 0} and firsts {0, 1}.
  std::vector<std::size_t> first_of(entries.size());
  std::vector<std::size_t> firsts;
  {
    std::unordered_map<std::string_view, std::size_t, SeededTextHash> by_real_path;
    by_real_path.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // try_emplace leaves an index that is already there alone, so at->second is the first
      // entry's index whether or not this one was added.
      const auto [at, added] = by_real_path.try_emplace(entries[i].real_path.native(), i);
      first_of[i] = at->second;
      if (added) firsts.push_back(i);
    }
  }
  std::vector<HashedFile> files(entries.size());
  std::atomic<bool> stop{false};
  std::mutex slot_lock;
  std::optional<core::Error> first_error;
  // The vector already has its full size and each worker writes only the slots of its own entries,
  // so the results need no lock; the mutex guards first_error alone.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, firsts.size()), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      // Relaxed order is enough because the flag only saves work. The error is written under the
      // lock and read after parallel_for has returned. A file already being hashed is still
      // finished.
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t i = firsts[k];
      auto file = hash_entry(entries[i], cached);
      if (!file) {
        const std::lock_guard lock(slot_lock);
        if (!first_error) first_error = std::move(file.error());
        stop.store(true, std::memory_order_relaxed);
        return;
      }
      files[i] = std::move(*file);
    }
  });
  if (first_error) return std::unexpected(std::move(*first_error));
  // Runs after the parallel part, when every first entry has its values. The copy brings the first
  // entry's path along, so the entry's own path is put back.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (first_of[i] == i) continue;
    files[i] = files[first_of[i]];
    files[i].path = entries[i].rel_path;
  }
  return files;
}

// A cache that cannot be written costs the next run time but leaves this manifest right, so the
// failure is only logged. A folder that could not be made shows up as the write's error.
void write_cache(const std::filesystem::path& path, std::span<const HashedFile> files) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  const auto written = core::write_file_atomic(path, protocol::encode_manifest_cache(files));
  if (!written) manifest_log().warn("{}: {:#}", path.string(), written.error());
}

}  // namespace

// A missing, unreadable or undecodable cache all give nothing, which hash_mod_folder treats as an
// empty cache.
std::optional<std::vector<HashedFile>> read_manifest_cache(const std::filesystem::path& path) {
  const auto bytes = core::read_file(path);
  if (!bytes) return std::nullopt;
  auto entries = protocol::decode_manifest_cache(*bytes);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

Result<ModManifest> hash_mod_folder(const std::filesystem::path& folder, ModKind kind, std::string_view version,
                                    const std::optional<std::filesystem::path>& cache) {
  const auto id = folder_name(folder);
  if (!id) return core::fail("a mod folder");
  if (!is_mod_id(*id)) return core::fail("{}: not a mod's id", folder.string());

  std::vector<ModFolderEntry> entries;
  BRENVIK_CHECK(walk_mod_folder(folder, folder, kind, 0, entries));
  if (entries.size() > max_mod_files) return core::fail("{}: over {} files", folder.string(), max_mod_files);
  if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.rel_path == "mod.ron"; }))
    return core::fail("{}: no mod.ron", folder.string());
  // Makes the manifest independent of the order in which the folder is listed. Two files can share
  // a rel_path, since a file named "a\b" and the file b in folder a both become "a/b"; full_path
  // then settles their order.
  std::sort(entries.begin(), entries.end(), [](const ModFolderEntry& a, const ModFolderEntry& b) {
    if (a.rel_path != b.rel_path) return a.rel_path < b.rel_path;
    return a.full_path.native() < b.full_path.native();
  });

  std::vector<HashedFile> cached;
  if (cache) cached = read_manifest_cache(*cache).value_or(std::vector<HashedFile>{});
  CacheMap by_path;
  by_path.reserve(cached.size());
  // If the cache names a path twice, the later record counts.
  for (const auto& entry : cached) by_path.insert_or_assign(entry.path, &entry);

  const auto files = BRENVIK_TRY(hash_entries(entries, by_path));
  // Written before the size check, so a folder refused for its manifest's size still keeps its
  // hashes for the next run. Only files of this walk are written, so records of removed files drop
  // out.
  if (cache) write_cache(*cache, files);

  ModManifest manifest{*id, std::string(version), kind, {}};
  manifest.files.reserve(files.size());
  for (const auto& file : files) manifest.files.push_back({file.path, file.size, file.hash, file.blobs});
  if (!protocol::manifest_size_allowed(protocol::encode_mod_manifest(manifest)))
    return core::fail("{}: its manifest is over {} KiB", folder.string(), protocol::kManifestSizeLimit / 1024);
  return manifest;
}

}  // namespace brenvik::net::modsync
