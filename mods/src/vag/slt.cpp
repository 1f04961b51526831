/*
 * Splits an SLT bank into its VAG chunks and checks each header on the way. After the magic the
 * bank is a run of chunks, each behind a four-byte length, which ends at a zero length or when
 * fewer than four bytes are left. The bank's own numbers are little-endian, the header fields
 * inside a chunk big-endian. One bad chunk fails the whole bank, which read_slot_bank then counts
 * as empty.
 */
#include "brenvik/mods/vag/slt.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::mods {
namespace {

// The caller makes sure that four bytes are there from `at`; the same holds for little_u32.
std::uint32_t big_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         std::uint32_t{bytes[at + 3]};
}

std::uint32_t little_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

core::Result<VagHeader> parse_vag_header(std::span<const std::uint8_t> chunk) {
  // The reads at fixed offsets below rely on this check.
  if (chunk.size() < kVagHeaderSize) return core::fail("VAG header truncated ({} bytes)", chunk.size());
  const auto magic = chunk.first<4>();
  constexpr std::array<std::uint8_t, 4> kVagp = {'V', 'A', 'G', 'p'};
  // Four zero bytes are accepted in place of the magic, and `has_magic` records which of the two
  // was found.
  constexpr std::array<std::uint8_t, 4> kZero = {0, 0, 0, 0};
  const bool has_magic = std::ranges::equal(magic, kVagp);
  if (!has_magic && !std::ranges::equal(magic, kZero)) return core::fail("not a VAG (magic [{:02x}])", fmt::join(magic, ", "));
  VagHeader header;
  header.has_magic = has_magic;
  header.version = big_u32(chunk, 4);
  header.data_size = big_u32(chunk, 12);
  header.sample_rate = big_u32(chunk, 16);
  const auto field = chunk.subspan(32, 16);
  // Without a zero byte `end` is the end of the field, and the name takes all 16 bytes.
  const auto end = std::ranges::find(field, std::uint8_t{0});
  header.name = core::decode_utf8_lossy(std::span<const std::uint8_t>(field.begin(), end));
  // Both limits are themselves allowed: 4000 and 96000 pass.
  if (header.sample_rate < 4000 || header.sample_rate > 96000)
    return core::fail("implausible VAG sample rate {}", header.sample_rate);
  return header;
}

core::Result<SltBank> parse_slt_bank(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return core::fail("SLT truncated");
  if (const std::uint32_t magic = little_u32(bytes, 0); magic != kSltMagic)
    return core::fail("not an SLT (magic {:#010x})", magic);
  SltBank bank;
  // Offsets and lengths in 64 bits: a length near 4 GiB plus the header must not wrap.
  std::uint64_t pos = 4;
  // The subtraction cannot wrap: `pos` starts at 4 of at least 8 bytes, and a chunk is accepted
  // only if it ends within the bytes.
  while (bytes.size() - pos >= 4) {
    const std::uint64_t length = little_u32(bytes, pos);
    if (length == 0) break;
    const std::uint64_t offset = pos + 4;
    // The length is held against what is left: with 100 bytes and an offset of 8, a length of 92
    // fits and 93 overruns.
    if (length > bytes.size() - offset) return core::fail("SLT chunk at {:#x} overruns", offset);
    const auto chunk = bytes.subspan(offset, length);
    auto header = parse_vag_header(chunk);
    if (!header) return std::unexpected(std::move(header.error().context(fmt::format("SLT chunk at {:#x}", offset))));
    const std::uint64_t vag_length = kVagHeaderSize + std::uint64_t{header->data_size};
    // A chunk may be shorter than its header announces, and then yields just the bytes it has;
    // only a longer one is refused.
    if (length > vag_length) return core::fail("SLT chunk length {} != VAG length {}", length, vag_length);
    // This cannot go below zero, as parse_vag_header has already refused a chunk smaller than the
    // header.
    const auto data = chunk.subspan(kVagHeaderSize, length - kVagHeaderSize);
    bank.push_back({std::move(*header), data});
    pos = offset + length;
  }
  return bank;
}

std::size_t read_slot_bank(const assets::AssetFs& fs, std::string_view path) {
  auto bytes = assets::read_patched_file(fs, path, assets::ArchiveView::iop);
  // An unreadable file, a broken bank and an empty bank all count as 0 for the caller.
  if (!bytes) return 0;
  auto bank = parse_slt_bank(*bytes);
  return bank ? bank->size() : 0;
}

}  // namespace brenvik::mods
