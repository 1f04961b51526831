/*
 * Two parsers that share no state: one cuts a run of back-to-back sub-chunks into payload views,
 * the other turns a texture file name into a 16-bit number. Both fail on the first thing they do
 * not expect and return no partial result.
 */
#include <fmt/ranges.h>

#include "brenvik/assets/bnt/actor/mesh.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

// The payloads view `data`, so they live no longer than its buffer, and `end` must not exceed
// `data.size()`. A size of 32 at position 0 gives a payload at 16 and the next header at 48.
core::Result<std::vector<std::span<const std::uint8_t>>> split_actor_subchunks(std::span<const std::uint8_t> data,
                                                                                std::size_t end,
                                                                                std::array<std::uint8_t, 4> tag) {
  std::vector<std::span<const std::uint8_t>> payloads;
  std::size_t pos = 0;
  while (pos < end) {
    if (pos + 16 > end) return core::fail("sub-chunk header overruns");
    const std::uint64_t size = core::load_le<std::uint32_t>(data.data() + pos + 4);
    if (pos + 16 + size > end) return core::fail("sub-chunk overruns");
    const std::array<std::uint8_t, 4> found = {data[pos], data[pos + 1], data[pos + 2], data[pos + 3]};
    if (found != tag) return core::fail("unexpected sub-chunk [{}]", fmt::join(found, ", "));
    payloads.push_back(data.subspan(pos + 16, size));
    pos += 16 + size;
  }
  return payloads;
}

core::Result<std::uint16_t> parse_texture_reference(std::string_view text) {
  constexpr std::string_view suffix = ".tim";
  const auto refuse = [&] { return core::fail("texture reference {}", text); };
  if (text.size() <= suffix.size() || !text.ends_with(suffix)) return refuse();
  std::string_view number = text.substr(0, text.size() - suffix.size());
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return refuse();
  std::uint32_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return refuse();
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so `value` never passes 655359 and cannot wrap.
    if (value > 0xFFFF) return refuse();
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace brenvik::assets
