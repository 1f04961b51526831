/*
 * Unwraps a versioned file: checks the magic, decodes what follows if it is zstd, and reads the
 * version from the body's first four bytes.
 */
#include "brenvik/assets/big2/versioned.hpp"

#include <cstring>

#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

core::Result<VersionedBody> read_versioned(std::span<const std::uint8_t> bytes,
                                           std::span<const std::uint8_t> magic, std::string_view name,
                                           std::uint32_t max_version) {
  if (!starts_with(bytes, magic)) return core::fail("{}: not a BIG2 file", name);
  auto body = BRENVIK_TRY_CTX(decode_if_zstd(bytes.subspan(magic.size())), std::string(name));
  if (body.size() < 4) return core::fail("{}: no version", name);
  const auto version = core::load_le<std::uint32_t>(body.data());
  // The unsigned subtraction rejects zero as well: 0 wraps to 0xFFFFFFFF, while 1 becomes 0 and
  // passes.
  if (version - 1u >= max_version)
    return core::fail("{}: BIG2 version {} (this build reads 1 to {})", name, version, max_version);
  // The version word stays in the body, so a caller's own fields start at offset 4.
  return VersionedBody{std::move(body), version};
}

}  // namespace brenvik::assets
