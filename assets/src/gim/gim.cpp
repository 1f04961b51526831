/*
 * Parses a GIM file into its uploads and TEX0 sets, and picks the distinct palette variants among
 * them. parse_gim works from the end: the footer gives the length of the pixel block, the header
 * follows that block, and the tags between header and footer are walked in order. A+D blocks set
 * up a transfer or add a TEX0 set, and an IMAGE tag turns the pending transfer into an upload.
 * gim_variants then reduces the sets to one per palette of the first texture.
 */
#include "brenvik/assets/gim/gim.hpp"

#include <algorithm>
#include <unordered_set>

#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;

constexpr std::uint64_t kAplusD = 0x0E;
constexpr std::uint8_t kBitbltbuf = 0x50, kTrxpos = 0x51, kTrxreg = 0x52;
constexpr std::uint8_t kTex0 = 0x06, kTex1 = 0x14, kMiptbp1 = 0x34, kMiptbp2 = 0x36, kClamp = 0x08;

// Takes count bits starting at bit low, for counts up to 32. For example bits(0x20000000, 26, 4)
// is 8, a side of 256 pixels when read as tw.
std::uint32_t bits(std::uint64_t value, int low, int count) {
  return static_cast<std::uint32_t>((value >> low) & ((std::uint64_t{1} << count) - 1));
}

struct Transfer {
  std::uint64_t bitbltbuf = 0, trxpos = 0, trxreg = 0;
};

// The registers of one A+D block, first occurrence of each.
struct AdBlock {
  // One slot for each possible address byte, so an address from the file can index it without a
  // range check.
  std::optional<std::uint64_t> regs[256];

  std::uint64_t get(std::uint8_t reg) const { return regs[reg].value_or(0); }
};

// Copies the pixel bytes, so the upload doesn't depend on the caller's buffer staying alive.
GimUpload make_upload(const Transfer& t, std::span<const std::uint8_t> data) {
  return GimUpload{
      .data = std::vector<std::uint8_t>(data.begin(), data.end()),
      .dbp = bits(t.bitbltbuf, 32, 14),
      .dbw = bits(t.bitbltbuf, 48, 6),
      .dpsm = bits(t.bitbltbuf, 56, 6),
      .dsax = bits(t.trxpos, 32, 11),
      .dsay = bits(t.trxpos, 48, 11),
      .rrw = bits(t.trxreg, 0, 12),
      .rrh = bits(t.trxreg, 32, 12),
  };
}

}  // namespace

// The raw registers are kept beside the unpacked fields because mip_level_buffer and the texture
// hash read bits from them directly.
GimVariant make_gim_variant(std::uint64_t tex0, std::uint64_t tex1, std::uint64_t miptbp1,
                            std::uint64_t miptbp2, std::uint64_t clamp) {
  return GimVariant{
      .tex0 = tex0, .tex1 = tex1, .miptbp1 = miptbp1, .miptbp2 = miptbp2, .clamp = clamp,
      .tbp0 = bits(tex0, 0, 14), .tbw = bits(tex0, 14, 6), .psm = bits(tex0, 20, 6),
      .tw = bits(tex0, 26, 4), .th = bits(tex0, 30, 4), .tfx = bits(tex0, 35, 2),
      .cbp = bits(tex0, 37, 14), .cpsm = bits(tex0, 51, 4), .csm = bits(tex0, 55, 1),
      .csa = bits(tex0, 56, 5), .cld = bits(tex0, 61, 3),
      .tcc = static_cast<std::uint8_t>(bits(tex0, 34, 1)),
  };
}

Result<Gim> parse_gim(std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = bytes.size();
  if (n < 48) return core::fail("GIM too small");
  const std::uint64_t f = n - 16;
  const auto* p = bytes.data();
  if (load_le<std::uint32_t>(p + f) != kGimMagic) return core::fail("missing GIM footer");
  const std::uint64_t l = load_le<std::uint32_t>(p + f + 4);
  // With l below f the 16 header bytes copied next stay inside the file: at worst they run 15
  // bytes into the footer.
  if (l >= f) return core::fail("GIM data length out of range");

  Gim gim;
  std::copy_n(p + l, 16, gim.header.begin());

  // The first GIFtag: an A+D block of four registers that opens with BITBLTBUF, else right
  // behind the header.
  std::uint64_t start = l + 16;
  if (l + 48 <= f) {
    for (std::uint64_t t = l + 16;; t += 16) {
      if (t + 48 > f) {
        start = t + 16;
        break;
      }
      // Byte 24 is the address of the block's first register: 16 bytes of tag, then 8 of value.
      if (load_le<std::uint64_t>(p + t + 8) == kAplusD && (load_le<std::uint64_t>(p + t) & 0x7FFF) == 4 &&
          p[t + 24] == kBitbltbuf) {
        start = t;
        break;
      }
    }
  }

  std::vector<GimUpload> uploads;
  std::optional<Transfer> pending;
  bool after_image = false;
  for (std::uint64_t tag = start; tag + 16 <= f;) {
    // A transfer serves one IMAGE tag. A second IMAGE directly after the first finds nothing
    // pending and fails.
    if (after_image) pending.reset();
    after_image = false;
    const auto word0 = load_le<std::uint64_t>(p + tag);
    const auto regs = load_le<std::uint64_t>(p + tag + 8);
    const std::uint64_t nloop = word0 & 0x7FFF;
    const auto flg = static_cast<std::uint32_t>((word0 >> 58) & 3);
    if (flg == 0 && regs == kAplusD) {
      // The loop condition guarantees tag + 16 <= f, so the subtraction can't go below zero.
      if (nloop * 16 > f - tag - 16) return core::fail("truncated A+D block");
      AdBlock block;
      for (std::uint64_t i = 0; i < nloop; ++i) {
        const auto* q = p + tag + 16 + 16 * i;
        auto& slot = block.regs[q[8]];
        if (!slot) slot = load_le<std::uint64_t>(q);
      }
      // A block lacking one of the three registers leaves an earlier pending transfer as it was.
      if (block.regs[kBitbltbuf] && block.regs[kTrxpos] && block.regs[kTrxreg])
        pending = Transfer{*block.regs[kBitbltbuf], *block.regs[kTrxpos], *block.regs[kTrxreg]};
      if (block.regs[kTex0])
        gim.tex0_sets.push_back(make_gim_variant(*block.regs[kTex0], block.get(kTex1), block.get(kMiptbp1),
                                                 block.get(kMiptbp2), block.get(kClamp)));
      tag += 16 + nloop * 16;
    } else if (flg == 2) {
      if (!pending) return core::fail("IMAGE without BITBLTBUF");
      const std::uint64_t size = nloop * 16;
      if (uploads.empty()) {
        if (l < size) return core::fail("image larger than pixel block");
        // The first upload's pixels are at the start of the file, not behind their tag, so the
        // walk advances by the tag alone. Later images are inline and are stepped over with their
        // data.
        uploads.push_back(make_upload(*pending, bytes.subspan(0, size)));
        tag += 16;
      } else {
        if (size > f - tag - 16) return core::fail("truncated inline image");
        // Images after the second are checked for length and skipped, but not kept.
        if (uploads.size() < 2) uploads.push_back(make_upload(*pending, bytes.subspan(tag + 16, size)));
        tag += 16 + size;
      }
      after_image = true;
    } else {
      // Any other tag ends the walk without an error; what has been gathered so far must then pass
      // the checks below.
      break;
    }
  }
  if (uploads.empty()) return core::fail("GIM without upload");
  if (gim.tex0_sets.empty()) return core::fail("GIM without TEX0");
  gim.first_tex0 = gim.tex0_sets.front();
  // A separate CLUT needs both a second upload and a second TEX0 set, and is paired with the last
  // set in the file.
  if (uploads.size() >= 2 && gim.tex0_sets.size() >= 2)
    gim.clut = std::make_pair(std::move(uploads[1]), gim.tex0_sets.back());
  gim.image = std::move(uploads[0]);
  return gim;
}

std::vector<GimVariant> gim_variants(const Gim& gim) {
  const auto& first = gim.first_tex0;
  std::vector<GimVariant> variants;
  // A set of the palettes seen rather than a search of the variants: a file of many TEX0 sets
  // would otherwise cost the square of their number.
  std::unordered_set<std::uint32_t> seen;
  for (const auto& set : gim.tex0_sets) {
    if (set.tbp0 != first.tbp0 || set.psm != first.psm || set.tw != first.tw || set.th != first.th) continue;
    // The first set for each cbp wins and file order is kept: cbp values 32, 36, 32 give two
    // variants.
    if (seen.insert(set.cbp).second) variants.push_back(set);
  }
  // Not reached for a Gim from parse_gim, whose first set matches itself; this covers one filled
  // in by other means with no matching set.
  if (variants.empty()) variants.push_back(first);
  return variants;
}

}  // namespace brenvik::assets
