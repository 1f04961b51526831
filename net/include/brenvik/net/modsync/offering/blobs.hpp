#pragma once
// The blob store: publishing the offered blobs into a folder for a mirror, the map of blobs the
// server serves itself, and reading pieces of them.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "brenvik/core/error.hpp"
#include "brenvik/net/modsync/offering/offering.hpp"

namespace brenvik::net::modsync {

struct PublishedBlobs {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool operator==(const PublishedBlobs&) const = default;
};

// Writes every manifest and file blob of the offering into "blobs" of the publish folder, each
// named by hex32 of its SHA-256, under ".{name}.tmp" first and renamed into place. Blobs that
// stand already (a manifest blob as a regular file, a file blob with the right length) are
// skipped; the result counts only what was written.
core::Result<PublishedBlobs> publish_blobs(const Offering& offering, const std::filesystem::path& publish_folder);

// Fills the blob map from the mods whose digest is in `served`: each one's manifest from memory
// and each of its files from the mod folder (a content shared by files is read from the last).
void fill_blob_map(Offering& offering);

struct BlobChunk {
  protocol::Bytes bytes;
  std::uint64_t total = 0;  // the blob's whole size
};

// At most `length` bytes of a served blob from `offset` (none at or past its end), with its
// total size; nothing when the blob is not served or cannot be read.
std::optional<BlobChunk> read_blob_chunk(const Offering& offering, const Sha256& sha256, std::uint64_t offset,
                                         std::uint64_t length);

}  // namespace brenvik::net::modsync
