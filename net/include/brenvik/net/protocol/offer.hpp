#pragma once
// The signed offer of client mods, the manifest of one offered mod (whose coded bytes are its
// manifest blob) and the manifest cache file, all in the wire coding.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/protocol/coded.hpp"
#include "brenvik/net/protocol/columns.hpp"
#include "brenvik/net/protocol/describe.hpp"
#include "brenvik/net/protocol/ids.hpp"

namespace brenvik::net::protocol {

enum class ModKind : std::uint8_t { session, world, look };
BRENVIK_WIRE_ENUM(ModKind, 3);
std::string_view mod_kind_name(ModKind kind);  // "session", "world", "look"

struct OfferedMod {
  std::string id;
  std::string version;
  ModKind kind = ModKind::session;
  Sha256 digest{};  // SHA-256 of the mod's coded manifest: its manifest blob's name
  std::uint64_t size = 0;
  std::uint32_t files = 0;
  bool operator==(const OfferedMod&) const = default;
};
BRENVIK_WIRE_RECORD(OfferedMod, &OfferedMod::id, &OfferedMod::version, &OfferedMod::kind, &OfferedMod::digest,
                    &OfferedMod::size, &OfferedMod::files);

struct ModOffer {
  std::array<std::uint8_t, 32> server_key{};  // Ed25519 public key
  std::string server_name;
  std::vector<std::string> session_mods;  // each "id@version"
  std::vector<OfferedMod> mods;
  std::vector<std::string> mirrors;
  std::vector<Sha256> blobs;  // served by the server itself
  bool operator==(const ModOffer&) const = default;
};
BRENVIK_WIRE_RECORD(ModOffer, &ModOffer::server_key, &ModOffer::server_name, &ModOffer::session_mods,
                    &ModOffer::mods, &ModOffer::mirrors, &ModOffer::blobs);

struct SignedOffer {
  ModOffer offer;
  std::array<std::uint8_t, 64> signature{};
  bool operator==(const SignedOffer&) const = default;
};
BRENVIK_WIRE_RECORD(SignedOffer, &SignedOffer::offer, &SignedOffer::signature);

struct ManifestFile {
  std::string path;
  std::uint64_t size = 0;
  Sha256 hash{};
  std::vector<Sha256> blobs;
  bool operator==(const ManifestFile&) const = default;
};
BRENVIK_WIRE_RECORD(ManifestFile, &ManifestFile::path, &ManifestFile::size, &ManifestFile::hash,
                    &ManifestFile::blobs);

struct ModManifest {
  std::string id;
  std::string version;
  ModKind kind = ModKind::session;
  std::vector<ManifestFile> files;
  bool operator==(const ModManifest&) const = default;
};
BRENVIK_WIRE_RECORD(ModManifest, &ModManifest::id, &ModManifest::version, &ModManifest::kind, &ModManifest::files);

struct CachedManifestFile {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;           // whole seconds since 1970 of the modification time
  std::uint32_t stamp_fraction = 0;  // its nanoseconds
  Sha256 hash{};
  std::vector<Sha256> blobs;
  bool operator==(const CachedManifestFile&) const = default;
};
BRENVIK_WIRE_RECORD(CachedManifestFile, &CachedManifestFile::path, &CachedManifestFile::size,
                    &CachedManifestFile::stamp, &CachedManifestFile::stamp_fraction, &CachedManifestFile::hash,
                    &CachedManifestFile::blobs);

// Mods of many files: the manifest may be up to 1 MiB, each file costing at least 33 bytes.
BRENVIK_WIRE_LIST_CAP(ManifestFile, std::uint64_t{1} << 20);
BRENVIK_WIRE_LIST_CAP(CachedManifestFile, std::uint64_t{1} << 20);
BRENVIK_WIRE_LIST_CAP(Sha256, std::uint64_t{1} << 20);

// The 16 ASCII bytes at the head of the message that the server signs for each client.
inline constexpr std::string_view kOfferSigningTag = "brenvik-offer-v1";
static_assert(kOfferSigningTag.size() == 16);

Bytes encode_offer(const ModOffer& offer);
// The tag, the client's challenge, then the coded offer.
Bytes offer_signing_message(const std::array<std::uint8_t, 32>& challenge, const ModOffer& offer);

// The offering takes a mod only while its coded manifest is at most this long.
inline constexpr std::size_t kManifestSizeLimit = 1'048'576;
inline bool manifest_size_allowed(std::span<const std::uint8_t> coded) { return coded.size() <= kManifestSizeLimit; }

Bytes encode_mod_manifest(const ModManifest& manifest);
core::Result<ModManifest> decode_mod_manifest(std::span<const std::uint8_t> bytes);

Bytes encode_manifest_cache(std::span<const CachedManifestFile> entries);
core::Result<std::vector<CachedManifestFile>> decode_manifest_cache(std::span<const std::uint8_t> bytes);

// The coders of these types are instantiated once, in offer.cpp.
BRENVIK_WIRE_CODED(ModOffer);
BRENVIK_WIRE_CODED(SignedOffer);
BRENVIK_WIRE_CODED(ModManifest);
BRENVIK_WIRE_CODED(std::vector<CachedManifestFile>);
BRENVIK_WIRE_CODED(ModKind);
BRENVIK_WIRE_CODED(OfferedMod);
BRENVIK_WIRE_CODED(ManifestFile);

}  // namespace brenvik::net::protocol
