/*
 * Emulates the GS's local memory as a byte array that grows on demand, with pixel access in the
 * five supported formats. gs_write_rect and gs_read_pixel turn coordinates into addresses through
 * the layout functions, so data written in one format can be read back in another. Addresses wrap
 * at the memory's size, and memory not yet written reads as zero.
 */
#include <algorithm>

#include "brenvik/assets/gs/memory.hpp"

namespace brenvik::assets {
namespace {

// Works as a wrap-around only while the memory size is a power of two.
constexpr std::uint32_t kAddressMask = kGsMemorySize - 1;

}  // namespace

bool is_gs_psm(std::uint32_t psm) {
  return psm == kPsmct32 || psm == kPsmct24 || psm == kPsmct16 || psm == kPsmt8 || psm == kPsmt4;
}

std::uint8_t GsMemory::read(std::uint32_t address) const {
  address &= kAddressMask;
  return address < bytes_.size() ? bytes_[address] : 0;
}

void GsMemory::write(std::uint32_t address, std::uint8_t value) {
  address &= kAddressMask;
  // Grows to the end of the block holding the address: address 300 makes the array 512 bytes long.
  // read_block relies on this, as it treats a block as either wholly present or all zero.
  if (address >= bytes_.size()) bytes_.resize((address / kGsBlockSize + 1) * kGsBlockSize, 0);
  bytes_[address] = value;
}

void GsMemory::read_block(std::uint32_t address, std::span<std::uint8_t, kGsBlockSize> out) const {
  // Rounds down to the block's start, so any address inside a block reads that whole block.
  const std::size_t start = (address & kAddressMask) / kGsBlockSize * kGsBlockSize;
  if (start + kGsBlockSize <= bytes_.size())
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(start), kGsBlockSize, out.begin());
  else
    std::fill(out.begin(), out.end(), 0);  // blocks are grown whole: none is half written
}

// Formats other than the four named cases are read as PSMT4, so callers check is_gs_psm
// beforehand.
std::uint32_t gs_read_pixel(const GsMemory& memory, std::uint32_t psm, std::uint32_t x, std::uint32_t y,
                            std::uint32_t bp, std::uint32_t bw) {
  switch (psm) {
    case kPsmct32:
    case kPsmct24: {
      const std::uint32_t a = gs_address_ct32(x, y, bp, bw);
      std::uint32_t v = 0;
      // PSMCT24 shares the 32-bit word layout but leaves the top byte out, so another format's
      // data kept there doesn't reach the result.
      const int bytes = psm == kPsmct32 ? 4 : 3;
      for (int i = 0; i < bytes; ++i) v |= std::uint32_t{memory.read(a + i)} << (8 * i);
      return v;
    }
    case kPsmct16: {
      const std::uint32_t a = gs_address_ct16(x, y, bp, bw);
      return memory.read(a) | std::uint32_t{memory.read(a + 1)} << 8;
    }
    case kPsmt8: return memory.read(gs_address_t8(x, y, bp, bw));
    default: {
      // This address counts nibbles: n = 5 is the high half of byte 2, n = 4 its low half.
      const std::uint32_t n = gs_address_t4(x, y, bp, bw);
      const std::uint8_t byte = memory.read(n / 2);
      return n % 2 == 0 ? byte & 0x0F : byte >> 4;
    }
  }
}

void gs_write_rect(GsMemory& memory, std::uint32_t psm, std::uint32_t dbp, std::uint32_t dbw,
                   std::uint32_t dsax, std::uint32_t dsay, std::uint32_t rrw, std::uint32_t rrh,
                   std::span<const std::uint8_t> data) {
  // Runs on across rows, so the source must be packed with no padding between them.
  std::uint64_t pixel = 0;  // index of the next source pixel
  for (std::uint32_t y = dsay; y < dsay + rrh; ++y) {
    for (std::uint32_t x = dsax; x < dsax + rrw; ++x, ++pixel) {
      switch (psm) {
        case kPsmct32:
        case kPsmct24: {
          const std::uint64_t bytes = psm == kPsmct32 ? 4 : 3;
          // Leaves the switch, not the loops. When data runs short, direct-colour pixels keep what
          // memory held, whereas the indexed formats below write 0.
          if ((pixel + 1) * bytes > data.size()) break;
          const std::uint32_t a = gs_address_ct32(x, y, dbp, dbw);
          for (std::uint64_t i = 0; i < bytes; ++i) memory.write(a + i, data[pixel * bytes + i]);
          break;
        }
        case kPsmct16: {
          if ((pixel + 1) * 2 > data.size()) break;
          const std::uint32_t a = gs_address_ct16(x, y, dbp, dbw);
          memory.write(a, data[pixel * 2]);
          memory.write(a + 1, data[pixel * 2 + 1]);
          break;
        }
        case kPsmt8:
          memory.write(gs_address_t8(x, y, dbp, dbw), pixel < data.size() ? data[pixel] : 0);
          break;
        case kPsmt4: {
          const std::uint8_t source = pixel / 2 < data.size() ? data[pixel / 2] : 0;
          const std::uint8_t index = pixel % 2 == 0 ? source & 0x0F : source >> 4;
          const std::uint32_t n = gs_address_t4(x, y, dbp, dbw);
          // Two pixels share a byte, so the neighbour's nibble is read first and written back
          // unchanged.
          const std::uint8_t old = memory.read(n / 2);
          memory.write(n / 2, n % 2 == 0 ? (old & 0xF0) | index : (old & 0x0F) | index << 4);
          break;
        }
        default: return;
      }
    }
  }
}

}  // namespace brenvik::assets
