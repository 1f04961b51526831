#pragma once
// Block-compressed texture decoders. Each takes one block (8 bytes for BC1 and BC4, 16 for the
// others) and writes its 4 x 4 texels as 64 bytes of RGBA, rows first.

#include <cstdint>

namespace brenvik::gta5 {

// BC1: the four-colour mode when the first endpoint is greater, else three colours and
// transparent black.
void decode_bc1(const std::uint8_t* block, std::uint8_t* rgba);
// BC2: explicit 4-bit alpha and a four-colour BC1 block.
void decode_bc2(const std::uint8_t* block, std::uint8_t* rgba);
// BC3: interpolated alpha and a four-colour BC1 block.
void decode_bc3(const std::uint8_t* block, std::uint8_t* rgba);
// BC4 unsigned: (r, 0, 0, 255).
void decode_bc4(const std::uint8_t* block, std::uint8_t* rgba);
// BC5 unsigned: (r, g, 0, 255).
void decode_bc5(const std::uint8_t* block, std::uint8_t* rgba);
// BC7, modes 0 to 7; a block in the reserved mode (no mode bit in its first byte) is
// transparent black.
void decode_bc7(const std::uint8_t* block, std::uint8_t* rgba);

// The partition tables of BC7 (64 partitions each), exposed for their consistency tests.
std::uint8_t bc7_subset(unsigned subsets, unsigned partition, unsigned texel);
std::uint8_t bc7_anchor(unsigned subsets, unsigned partition, unsigned subset);

}  // namespace brenvik::gta5
