// The offer records: a signed offer as it travels, a mod's manifest blob, and the manifest cache
// file that the server reads back at start-up.
#include "brenvik/net/protocol/offer.hpp"
#include "recode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::net::protocol;
  fuzz::check_recode<SignedOffer>(data, size, decode<SignedOffer>, encode<SignedOffer>);
  fuzz::check_recode<ModManifest>(data, size, decode_mod_manifest, encode_mod_manifest);
  fuzz::check_recode<std::vector<CachedManifestFile>>(data, size, decode_manifest_cache,
                                                      [](const std::vector<CachedManifestFile>& v) {
                                                        return encode_manifest_cache(v);
                                                      });
  return 0;
}
