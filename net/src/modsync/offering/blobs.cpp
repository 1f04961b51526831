/*
 * Copies an offering's manifests and files into a "blobs" folder, each named by its hash, and
 * reads pieces of blobs on request. publish_blobs writes to a temporary name and renames, so a
 * blob's name appears only with its whole content. Separately, fill_blob_map ties each served hash
 * to manifest bytes in memory or to a file in the mod folder. read_blob_chunk looks in that map
 * alone, so the map must be filled first.
 */
#include "brenvik/net/modsync/offering/blobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "brenvik/core/files.hpp"
#include "brenvik/net/modsync/offer/hex.hpp"

namespace brenvik::net::modsync {
namespace {

using core::Result;

// Lies in the same folder as the target, so the rename stays within one file system and replaces
// the target in one step.
std::filesystem::path temp_name(const std::filesystem::path& blobs, const std::string& name) {
  return blobs / ("." + name + ".tmp");
}

std::unexpected<core::Error> filesystem_error(const std::error_code& ec) {
  return std::unexpected(core::os_error(ec.value()));
}

// Gives true if the blob was copied now and false if one of the right size was already there,
// which also covers a file shared by two mods. The existing blob's content is not hashed again.
Result<bool> publish_file(const OfferingMod& mod, const ManifestFile& file, const std::filesystem::path& blobs) {
  const std::string name = hex32(file.hash);
  const auto target = blobs / name;
  if (const auto meta = core::metadata(target); meta && meta->size == file.size) return false;
  const auto source = mod.folder / file.path;
  const auto temp = temp_name(blobs, name);
  std::error_code ec;
  std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(core::os_error(ec.value()).context(source.string()));
  // Hashes the copy and not the source, so the bytes checked are the ones published, even if the
  // source changes meanwhile. After a mismatch the target name is not touched, and the next
  // attempt overwrites the temporary file.
  const auto copied = BRENVIK_TRY(hash_file(temp));
  if (copied.sha256 != file.hash) return core::fail("{}: changed since it was hashed; start again", source.string());
  std::filesystem::rename(temp, target, ec);
  if (ec) return filesystem_error(ec);
  return true;
}

}  // namespace

Result<PublishedBlobs> publish_blobs(const Offering& offering, const std::filesystem::path& publish_folder) {
  const auto blobs = publish_folder / "blobs";
  std::error_code ec;
  std::filesystem::create_directories(blobs, ec);
  if (ec) return std::unexpected(core::os_error(ec.value()).context(blobs.string()));

  PublishedBlobs published;
  for (const auto& mod : offering.mods) {
    const std::string name = hex32(mod.offered.digest);
    const auto target = blobs / name;
    if (const auto meta = core::metadata(target); !meta || meta->kind != core::FileKind::file) {
      // A mirror serves the folder while it is written: the manifest too lands whole or not at all.
      BRENVIK_CHECK(core::write_file_atomic(target, *mod.manifest_bytes, temp_name(blobs, name)));
      published.count += 1;
      published.bytes += mod.manifest_bytes->size();
    }
    for (const auto& file : mod.manifest.files) {
      // Only newly copied files are counted. An error ends the whole run, but blobs already in
      // place stay and are skipped by the next one.
      if (!BRENVIK_TRY(publish_file(mod, file, blobs))) continue;
      published.count += 1;
      published.bytes += file.size;
    }
  }
  return published;
}

// Builds the map from nothing, so it must be called again after the mods or the served list
// change. A hash found in several served mods keeps the last one's source.
void fill_blob_map(Offering& offering) {
  offering.blobs.clear();
  for (const auto& mod : offering.mods) {
    if (std::find(offering.served.begin(), offering.served.end(), mod.offered.digest) == offering.served.end())
      continue;
    offering.blobs.insert_or_assign(mod.offered.digest, mod.manifest_bytes);
    for (const auto& file : mod.manifest.files) offering.blobs.insert_or_assign(file.hash, mod.folder / file.path);
  }
}

std::optional<BlobChunk> read_blob_chunk(const Offering& offering, const Sha256& sha256, std::uint64_t offset,
                                         std::uint64_t length) {
  const auto found = offering.blobs.find(sha256);
  if (found == offering.blobs.end()) return std::nullopt;
  if (const auto* memory = std::get_if<std::shared_ptr<const protocol::Bytes>>(&found->second)) {
    const auto& bytes = **memory;
    const std::uint64_t total = bytes.size();
    // Both ends are held within the blob: of 10 bytes, offset 8 and length 5 give bytes 8 and 9,
    // and offset 20 gives an empty piece with total 10. Taking the smaller of length and total -
    // start avoids a sum that could overflow.
    const std::uint64_t start = std::min(offset, total);
    const std::uint64_t end = start + std::min(length, total - start);
    return BlobChunk{protocol::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(end)),
                     total};
  }
  const auto& path = std::get<std::filesystem::path>(found->second);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  // Asks about the open descriptor and not the path, so the size and kind belong to the very file
  // that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const auto total = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t position = std::min(offset, total);
  // The piece is no longer than what the file holds, whatever length is asked for.
  BlobChunk chunk{protocol::Bytes(static_cast<std::size_t>(std::min(length, total - position))), total};
  std::size_t filled = 0;
  while (filled < chunk.bytes.size()) {
    const ssize_t n = ::pread(fd, chunk.bytes.data() + filled, chunk.bytes.size() - filled, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // The file became shorter after fstat. The piece is cut to what was read, while its total
    // remains the size seen at the start.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    position += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  chunk.bytes.resize(filled);
  return chunk;
}

}  // namespace brenvik::net::modsync
