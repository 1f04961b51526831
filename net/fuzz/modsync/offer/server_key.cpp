// The server key document: whatever the bytes, decoding ends with a key or a reason, and a key
// that decodes writes back as exactly the bytes it came from.
#include <algorithm>
#include <cstdlib>

#include "brenvik/net/modsync/offer/server_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::net::modsync;
  const auto key = decode_server_key_document(std::span(data, size));
  if (key) {
    const ServerKeyDocument document = encode_server_key_document(*key);
    if (!std::equal(document.begin(), document.end(), data, data + size)) std::abort();
  }
  return 0;
}
