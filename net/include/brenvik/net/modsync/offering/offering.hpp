#pragma once
// Everything the server offers its players' game clients: the client mods of the client-mods
// folder with their manifests and digests, the mirrors that hold their blobs, the mods the server
// sends itself, the key that signs each offer, and the blobs the server serves.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/net/modsync/manifest/manifest.hpp"
#include "brenvik/net/modsync/manifest/seeded_hash.hpp"
#include "brenvik/net/modsync/offer/server_key.hpp"
#include "brenvik/net/protocol/offer.hpp"

namespace brenvik::net::modsync {

using protocol::OfferedMod;

// Log lines of the offering, its blobs and the mirror checks carry the target
// "brenvik_net::modsync::offering".
const core::log::Logger& offering_log();

// Where the server reads a blob it serves: a mod's coded manifest in memory, or a file of a mod
// folder, read piece by piece when asked for.
using BlobSource = std::variant<std::shared_ptr<const protocol::Bytes>, std::filesystem::path>;

struct OfferingMod {
  OfferedMod offered;
  ModManifest manifest;
  std::filesystem::path folder;
  std::shared_ptr<const protocol::Bytes> manifest_bytes;  // shared with the blob map
};

struct Offering {
  std::vector<OfferingMod> mods;     // in the order offered
  std::vector<std::string> mirrors;  // configured URLs that answered at least one probe
  std::vector<Sha256> served;        // digests of the mods the server sends itself
  std::shared_ptr<const ServerKey> key;
  std::unordered_map<Sha256, BlobSource, SeededSha256Hash> blobs;  // keyed hash: see seeded_hash.hpp
};

// The entries of the client-mods folder that hold a regular file "mod.ron", in name order.
core::Result<std::vector<std::filesystem::path>> client_mod_folders(const std::filesystem::path& folder);

// Offers every mod folder of the client-mods folder, in name order, as a session mod; returns the
// number offered. A folder that cannot be listed offers nothing (one warning says why).
core::Result<std::size_t> build_offering(Offering& offering, const std::filesystem::path& folder,
                                         const std::optional<std::filesystem::path>& offer_folder);

// Reads the folder's mod.ron, hashes the folder (with its cache file "{id}-{kind}.bin" in the
// offer folder when one is given) and appends the mod.
core::Result<void> offer_mod(Offering& offering, const std::filesystem::path& folder, ModKind kind,
                             const std::optional<std::filesystem::path>& offer_folder);

// The offer for one joining player, signed over the 32-byte value of its join request.
protocol::SignedOffer make_signed_offer(const Offering& offering, const std::array<std::uint8_t, 32>& challenge,
                                        std::string_view server_name, std::span<const std::string> world);

// The mod's own text as a log line shows it: bare when it has nothing to escape, else quoted.
std::string log_text(std::string_view text);

}  // namespace brenvik::net::modsync
