#pragma once
// An emulated GS local memory (4 MiB of 256-byte blocks addressed by the GS's base pointers) and
// the console's pixel layouts of PSMCT32, PSMCT24, PSMCT16, PSMT8 and PSMT4 pages, blocks and
// columns. The memory grows on demand to the blocks that were written; reading beyond them gives
// zeros.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brenvik::assets {

inline constexpr std::uint32_t kPsmct32 = 0x00;
inline constexpr std::uint32_t kPsmct24 = 0x01;
inline constexpr std::uint32_t kPsmct16 = 0x02;
inline constexpr std::uint32_t kPsmt8 = 0x13;
inline constexpr std::uint32_t kPsmt4 = 0x14;

inline constexpr std::uint32_t kGsMemorySize = 4u << 20;
inline constexpr std::uint32_t kGsBlockSize = 256;
inline constexpr std::uint32_t kGsPageSize = 8192;

bool is_gs_psm(std::uint32_t psm);

class GsMemory {
 public:
  // The bytes written so far (a whole number of blocks from address 0).
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  // Byte addresses wrap at 4 MiB.
  std::uint8_t read(std::uint32_t address) const;
  void write(std::uint32_t address, std::uint8_t value);
  // Copies the 256-byte block that holds `address`, zeros where nothing was written.
  void read_block(std::uint32_t address, std::span<std::uint8_t, kGsBlockSize> out) const;

 private:
  std::vector<std::uint8_t> bytes_;
};

// Where a pixel (x, y) of a buffer at base pointer `bp` (in blocks) with buffer width `bw` (in
// units of 64 pixels) lies: a byte address for PSMCT32/24 (the pixel's first byte), PSMCT16 and
// PSMT8, and a nibble address for PSMT4 (byte = address / 2, even addresses the low nibble).
// PSMT8 and PSMT4 page rows advance by bw / 2 pages. Addresses are not yet wrapped.
std::uint32_t gs_address_ct32(std::uint32_t x, std::uint32_t y, std::uint32_t bp, std::uint32_t bw);
std::uint32_t gs_address_ct16(std::uint32_t x, std::uint32_t y, std::uint32_t bp, std::uint32_t bw);
std::uint32_t gs_address_t8(std::uint32_t x, std::uint32_t y, std::uint32_t bp, std::uint32_t bw);
std::uint32_t gs_address_t4(std::uint32_t x, std::uint32_t y, std::uint32_t bp, std::uint32_t bw);

// The byte address of the block whose top-left pixel is (x, y) in the format's layout.
std::uint32_t gs_block_address(std::uint32_t psm, std::uint32_t x, std::uint32_t y, std::uint32_t bp,
                               std::uint32_t bw);

// A pixel as stored: PSMCT32 the 4 bytes as a little-endian u32, PSMCT24 the low 3 bytes, PSMCT16
// the u16, PSMT8 and PSMT4 the index. The psm must be one of the five formats.
std::uint32_t gs_read_pixel(const GsMemory& memory, std::uint32_t psm, std::uint32_t x, std::uint32_t y,
                            std::uint32_t bp, std::uint32_t bw);

// Writes a host-to-local transfer, row by row from (dsax, dsay), taking pixels one after another
// from `data` (PSMT4: two a byte, the first in the low nibble). When the data runs out, PSMCT32/24/16
// pixels are left alone and PSMT8/PSMT4 pixels are written as 0. The psm must be one of the five.
void gs_write_rect(GsMemory& memory, std::uint32_t psm, std::uint32_t dbp, std::uint32_t dbw,
                   std::uint32_t dsax, std::uint32_t dsay, std::uint32_t rrw, std::uint32_t rrh,
                   std::span<const std::uint8_t> data);

}  // namespace brenvik::assets
