/*
 * Encodes and decodes mod offers, manifests and the manifest cache, and builds the byte string
 * that an offer's signature covers. The plain types go straight through the generic codec. The
 * cache is written column by column from a span, yet read back as a vector by the generic decoder,
 * so the two layouts must agree.
 */
#include "brenvik/net/protocol/offer.hpp"

#include <algorithm>

#include "brenvik/net/protocol/codec.hpp"

namespace brenvik::net::protocol {

std::string_view mod_kind_name(ModKind kind) {
  switch (kind) {
    case ModKind::session: return "session";
    case ModKind::world: return "world";
    case ModKind::look: return "look";
  }
  // Reached when the value matches no enumerator, which a cast integer can produce.
  return "session";
}

Bytes encode_offer(const ModOffer& offer) { return encode(offer); }

Bytes offer_signing_message(const std::array<std::uint8_t, 32>& challenge, const ModOffer& offer) {
  // The buffer is sized for the tag and challenge, which fill it exactly before the offer is
  // encoded into it. Signer and verifier must build the same order.
  Bytes message(kOfferSigningTag.size() + challenge.size());
  std::copy(kOfferSigningTag.begin(), kOfferSigningTag.end(), message.begin());
  std::copy(challenge.begin(), challenge.end(), message.begin() + kOfferSigningTag.size());
  encode_into(offer, message);
  return message;
}

Bytes encode_mod_manifest(const ModManifest& manifest) { return encode(manifest); }

core::Result<ModManifest> decode_mod_manifest(std::span<const std::uint8_t> bytes) {
  return decode<ModManifest>(bytes);
}

Bytes encode_manifest_cache(std::span<const CachedManifestFile> entries) {
  // The cache file is one coded list: its length column, then the entries' columns.
  ColumnsOut<CachedManifestFile> columns;
  columns.reserve(entries.size());
  for (const auto& entry : entries) columns.put(entry);
  Bytes out;
  const std::uint64_t count = entries.size();
  // The codec writes lengths as a column, so the single count is passed as a span of one.
  write_length_column(out, std::span(&count, 1));
  columns.write(out);
  return out;
}

core::Result<std::vector<CachedManifestFile>> decode_manifest_cache(std::span<const std::uint8_t> bytes) {
  return decode<std::vector<CachedManifestFile>>(bytes);
}

BRENVIK_WIRE_INSTANTIATE(ModOffer);
BRENVIK_WIRE_INSTANTIATE(SignedOffer);
BRENVIK_WIRE_INSTANTIATE(ModManifest);
BRENVIK_WIRE_INSTANTIATE(std::vector<CachedManifestFile>);
BRENVIK_WIRE_INSTANTIATE(ModKind);
BRENVIK_WIRE_INSTANTIATE(OfferedMod);
BRENVIK_WIRE_INSTANTIATE(ManifestFile);

}  // namespace brenvik::net::protocol
