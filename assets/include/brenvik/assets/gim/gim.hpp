#pragma once
// GIM textures: the GS upload packets that place a texture and its palette in GS local memory,
// and the TEX0 register sets that draw with it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

using core::Result;

inline constexpr std::uint32_t kGimMagic = 0x034D4947;  // "GIM" and 0x03

// One image transfer: its bytes and the BITBLTBUF, TRXPOS and TRXREG fields that place them.
struct GimUpload {
  std::vector<std::uint8_t> data;
  std::uint32_t dbp = 0, dbw = 0, dpsm = 0;
  std::uint32_t dsax = 0, dsay = 0;
  std::uint32_t rrw = 0, rrh = 0;

  bool operator==(const GimUpload&) const = default;
};

// One TEX0 register set, with the companion registers of its A+D block (0 when absent).
struct GimVariant {
  std::uint64_t tex0 = 0, tex1 = 0, miptbp1 = 0, miptbp2 = 0, clamp = 0;
  std::uint32_t tbp0 = 0, tbw = 0, psm = 0, tw = 0, th = 0, tfx = 0;
  std::uint32_t cbp = 0, cpsm = 0, csm = 0, csa = 0, cld = 0;
  std::uint8_t tcc = 0;

  // MXL: the highest mip level, TEX1 bits 2 to 4.
  std::uint32_t max_level() const { return static_cast<std::uint32_t>((tex1 >> 2) & 7); }

  bool operator==(const GimVariant&) const = default;
};

// A variant with the TEX0 fields decoded from the raw register values.
GimVariant make_gim_variant(std::uint64_t tex0, std::uint64_t tex1, std::uint64_t miptbp1,
                            std::uint64_t miptbp2, std::uint64_t clamp);

struct Gim {
  GimUpload image;                                         // the first transfer
  std::vector<GimVariant> tex0_sets;                       // in packet order
  std::optional<std::pair<GimUpload, GimVariant>> clut;    // second transfer with the last set
  GimVariant first_tex0;
  std::array<std::uint8_t, 16> header{};                   // the quadword behind the pixel block

  bool operator==(const Gim&) const = default;
};

Result<Gim> parse_gim(std::span<const std::uint8_t> bytes);

// The TEX0 sets that draw the image with different palettes: those sharing the first set's tbp0,
// psm, tw and th, one per distinct cbp, in order. Never empty.
std::vector<GimVariant> gim_variants(const Gim& gim);

}  // namespace brenvik::assets
