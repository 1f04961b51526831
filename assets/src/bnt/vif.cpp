/*
 * Splits a stretch of a VIF stream into its commands and records where the data of each begins.
 * walk_vif_codes steps from one 4-byte code to the next by working out how many data bytes follow,
 * from the UNPACK element size or from the fixed table. A command of unknown size fails the walk,
 * since the next code could not be found.
 */
#include "brenvik/assets/bnt/vif.hpp"

#include <array>

#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {
namespace {

// V1-32, V1-16, V1-8, -, V2-32, V2-16, V2-8, -, V3-32, V3-16, V3-8, -, V4-32, V4-16, V4-8, V4-5.
constexpr std::array<std::uint32_t, 16> kUnpackElementSize = {4, 2, 1, 0, 8, 4, 2, 0,
                                                              12, 6, 3, 0, 16, 8, 4, 2};

// Data bytes of a non-UNPACK command; none for commands outside the table.
std::optional<std::uint64_t> fixed_data_size(std::uint8_t command, std::uint16_t immediate,
                                             std::uint8_t num) {
  if (command <= 0x17) return 0;
  switch (command) {
    case 0x20: return 4;                        // STMASK
    case 0x30: case 0x31: return 16;            // STROW, STCOL
    // MPG counts 8-byte instructions, and a num of 0 stands for 256 of them: 256 * 8 = 2048.
    case 0x4A: return num == 0 ? 2048 : 8 * std::uint64_t{num};  // MPG
    case 0x50: case 0x51: return 16 * std::uint64_t{immediate};   // DIRECT, DIRECTHL
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint32_t> unpack_element_size(std::uint8_t format) {
  // A zero in the table marks a format with no element size, which callers receive as none.
  const auto size = kUnpackElementSize[format & 0x0F];
  if (size == 0) return std::nullopt;
  return size;
}

Result<std::vector<VifCode>> walk_vif_codes(std::span<const std::uint8_t> bytes, std::uint64_t start,
                                            std::uint64_t end) {
  std::vector<VifCode> codes;
  std::uint64_t pos = start;
  // Needs start <= end <= bytes.size(), because the unsigned difference would wrap otherwise. One
  // to three bytes left at the end are ignored.
  while (end - pos >= 4) {
    const auto* code = bytes.data() + pos;
    const auto immediate = core::load_le<std::uint16_t>(code);
    const std::uint8_t num = code[2];
    // The top bit is the interrupt flag and not part of the command, so it is dropped.
    const std::uint8_t command = code[3] & 0x7F;
    std::uint64_t data_size = 0;
    if (command >= kVifUnpack) {
      const auto element_size = unpack_element_size(command & 0x0F);
      if (!element_size) return core::fail("VIF UNPACK {:#x}", command);
      data_size = unpack_data_size(*element_size, num == 0 ? 256 : num);
    } else {
      const auto size = fixed_data_size(command, immediate, num);
      if (!size) return core::fail("unknown VIF command {:#x} at {:#x}", command, pos);
      data_size = *size;
    }
    // The loop condition guarantees the 4 code bytes, so this subtraction cannot wrap, and pos
    // never passes end.
    if (data_size > end - pos - 4) return core::fail("VIF command at {:#x} overruns its stream", pos);
    codes.push_back(VifCode{.data_offset = pos + 4, .command = command, .num = num});
    pos += 4 + data_size;
  }
  return codes;
}

}  // namespace brenvik::assets
