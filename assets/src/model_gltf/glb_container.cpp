/*
 * Packs a glTF JSON text and an optional binary buffer into one GLB: a 12-byte header, the JSON
 * chunk, then the binary chunk. The text is padded with spaces before the lengths are taken, so
 * they include the padding.
 */
#include "brenvik/assets/model_gltf/glb_container.hpp"

namespace brenvik::assets {

std::vector<std::uint8_t> glb_container(std::string json, std::span<const std::uint8_t> bin) {
  while (json.size() % 4 != 0) json.push_back(' ');
  std::vector<std::uint8_t> out;
  // 28 is the file header plus two 8-byte chunk headers.
  out.reserve(28 + json.size() + bin.size());
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  u32(2);
  // The binary chunk is written only when it holds bytes: a file without a buffer has none.
  const std::size_t bin_chunk = bin.empty() ? 0 : 8 + bin.size();
  // Eight bytes of JSON and four of binary data give 20 + 8 + 12 = 40.
  u32(static_cast<std::uint32_t>(20 + json.size() + bin_chunk));
  u32(static_cast<std::uint32_t>(json.size()));
  out.insert(out.end(), {'J', 'S', 'O', 'N'});
  out.insert(out.end(), json.begin(), json.end());
  if (bin.empty()) return out;
  u32(static_cast<std::uint32_t>(bin.size()));
  out.insert(out.end(), {'B', 'I', 'N', 0});
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

}  // namespace brenvik::assets
