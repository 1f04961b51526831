/*
 * Builds GIM files from RGBA pixels or from 8-bit indices with palettes, in the layout parse_gim
 * reads. Truecolour pixels go into the file in row order with only their alpha converted. Indexed
 * images are first written into emulated GS memory together with their palettes, then read back as
 * one PSMCT32 image, so a single upload restores both. Both paths end in assemble_gim, which wraps
 * the pixel block in its tags and footer.
 */
#include "brenvik/assets/gim/encode.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "brenvik/assets/gim/decode.hpp"
#include "brenvik/assets/gim/gim.hpp"
#include "brenvik/assets/gs/memory.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {
namespace {

constexpr std::uint32_t kMaxSide = 256;
constexpr std::size_t kMaxPalettes = 64;

// The single-bit test also refuses 0, and it makes log2 exact for the sides let through.
bool side_ok(std::uint32_t side, std::uint32_t min) {
  return std::has_single_bit(side) && side >= min && side <= kMaxSide;
}

// Exact for powers of two only. The result is 64 bits wide because callers shift it far up: a
// height of 16 gives 4 << 30, which no longer fits in 32 bits.
std::uint64_t log2(std::uint32_t side) { return static_cast<std::uint64_t>(std::countr_zero(side)); }

class GimWriter {
 public:
  void u64(std::uint64_t v) { put(v); }
  void u32(std::uint32_t v) { put(v); }
  // The value comes first and the register's address fills the next eight bytes; parse_gim reads
  // the address from byte 8 of the entry.
  void reg(std::uint64_t value, std::uint8_t address) {
    put(value);
    put(std::uint64_t{address});
  }
  void raw(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  template <class T>
  void put(T v) {
    const auto at = out_.size();
    out_.resize(at + sizeof(T));
    std::memcpy(out_.data() + at, &v, sizeof(T));
  }
  std::vector<std::uint8_t> out_;
};

// Pixel block, header quadword, the upload's A+D block and IMAGE tag, one A+D block per TEX0
// set, footer.
std::vector<std::uint8_t> assemble_gim(std::span<const std::uint8_t> pixel_block, std::uint64_t bitbltbuf,
                                       std::uint64_t trxreg, std::span<const std::uint64_t> tex0_sets) {
  GimWriter out;
  out.raw(pixel_block);
  out.u64(0);
  out.u64(0);
  out.u64(4);
  out.u64(0x0E);
  out.reg(bitbltbuf, 0x50);
  out.reg(0, 0x51);
  out.reg(trxreg, 0x52);
  out.reg(0, 0x53);
  // The length is counted in units of 16 bytes and the 2 at bit 58 marks an IMAGE tag. The reader
  // takes 15 bits of length; the largest truecolour block, 256 x 256 x 4 = 262144 bytes, needs
  // 16384 and fits.
  out.u64(pixel_block.size() / 16 | std::uint64_t{2} << 58);
  out.u64(0);
  for (const auto tex0 : tex0_sets) {
    out.u64(1);
    out.u64(0x0E);
    out.reg(tex0, 0x06);
  }
  out.u32(kGimMagic);
  // parse_gim finds the header by this size, so it must equal the length of the block written at
  // the start.
  out.u32(static_cast<std::uint32_t>(pixel_block.size()));
  out.u64(0);
  return out.take();
}

std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

}  // namespace

Result<std::vector<std::uint8_t>> encode_gim_truecolour(const RgbaImage& image) {
  const auto w = image.width, h = image.height;
  if (!side_ok(w, 8) || !side_ok(h, 8))
    return core::fail("GIM sides must be powers of two in 8..={}, not {}x{}", kMaxSide, w, h);
  if (image.pixels.size() != std::size_t{w} * h * 4) return core::fail("pixel buffer size");
  std::vector<std::uint8_t> block = image.pixels;
  for (std::size_t i = 3; i < block.size(); i += 4) block[i] = alpha_to_gs(block[i]);
  // Buffer widths count 64 pixels, with 1 as the minimum: a width of 256 gives 4, while 8 and 64
  // both give 1.
  const std::uint64_t w64 = std::max<std::uint32_t>(w / 64, 1);
  // The fields are buffer width at bit 14, the log2 sides at 26 and 30, and tcc at 34. Base
  // address and format stay 0, matching the upload's.
  const std::uint64_t tex0 = w64 << 14 | log2(w) << 26 | log2(h) << 30 | std::uint64_t{1} << 34;
  return assemble_gim(block, w64 << 48, std::uint64_t{h} << 32 | w, std::span(&tex0, 1));
}

Result<std::vector<std::uint8_t>> encode_gim_t8(std::uint32_t width, std::uint32_t height,
                                                std::span<const std::uint8_t> indices,
                                                std::span<const std::vector<RgbaColour>> palettes) {
  if (!side_ok(width, 16) || !side_ok(height, 16))
    return core::fail("T8 GIM sides must be powers of two in 16..={}, not {}x{}", kMaxSide, width, height);
  if (indices.size() != std::size_t{width} * height) return core::fail("index buffer size");
  if (palettes.empty() || palettes.size() > kMaxPalettes)
    return core::fail("1..={} palettes, not {}", kMaxPalettes, palettes.size());
  for (const auto& palette : palettes)
    if (palette.size() > 256) return core::fail("a palette holds at most 256 colours");

  GsMemory memory;
  // A PSMT8 page is 128 pixels wide and its address uses half the buffer width as pages per row. A
  // width of 1 would halve to 0 and lay all page rows over each other, hence the minimum of 2.
  const std::uint32_t t = std::max<std::uint32_t>(width / 64, 2);
  gs_write_rect(memory, kPsmt8, 0, t, 0, 0, width, height, indices);

  // The palettes follow the texture's pages, four blocks (16 x 16 PSMCT32) each.
  const std::uint32_t texture_pages = (t / 2) * ceil_div(height, 64);
  // There are 32 blocks to a page: a 256 x 256 texture has t = 4 and 2 * 4 = 8 pages, so its
  // palettes start at block 256.
  const std::uint32_t first_palette = texture_pages * 32;
  for (std::size_t j = 0; j < palettes.size(); ++j) {
    // Zero-filled, so a palette with fewer than 256 colours leaves its remaining entries
    // transparent black.
    std::vector<std::uint8_t> rect(256 * 4, 0);
    for (std::uint32_t i = 0; i < palettes[j].size(); ++i) {
      const std::uint32_t pos = (i & ~0x18u) | ((i & 0x08) << 1) | ((i & 0x10) >> 1);
      const auto& c = palettes[j][i];
      rect[pos * 4 + 0] = c[0];
      rect[pos * 4 + 1] = c[1];
      rect[pos * 4 + 2] = c[2];
      rect[pos * 4 + 3] = alpha_to_gs(c[3]);
    }
    // In PSMCT32 the first 16 x 16 pixels of a page are blocks 0 to 3, so each palette takes four
    // consecutive blocks and eight palettes fill a page.
    gs_write_rect(memory, kPsmct32, first_palette + 4 * static_cast<std::uint32_t>(j), 1, 0, 0, 16, 16, rect);
  }

  // The pages in use, read back as one PSMCT32 image 64 pixels wide.
  const std::uint32_t pages = texture_pages + ceil_div(static_cast<std::uint32_t>(palettes.size()), 8);
  // With a buffer width of 1 the 64 x 32 pages stack vertically. Uploading this image to base 0
  // puts each byte back at the address it was read from.
  const std::uint32_t rows = 32 * pages;
  std::vector<std::uint8_t> block(std::size_t{pages} * kGsPageSize);
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint32_t v = gs_read_pixel(memory, kPsmct32, x, y, 0, 1);
      std::memcpy(block.data() + (std::size_t{y} * 64 + x) * 4, &v, 4);
    }

  std::vector<std::uint64_t> tex0_sets;
  for (std::size_t j = 0; j < palettes.size(); ++j) {
    const std::uint64_t cbp = first_palette + 4 * j;
    // The sets differ only in cbp, which is how gim_variants tells the palettes apart. The palette
    // format and csm bits stay 0, the form read_clut accepts.
    tex0_sets.push_back(std::uint64_t{t} << 14 | std::uint64_t{kPsmt8} << 20 | log2(width) << 26 |
                        log2(height) << 30 | std::uint64_t{1} << 34 | cbp << 37 | std::uint64_t{1} << 61);
  }
  return assemble_gim(block, std::uint64_t{1} << 48, std::uint64_t{rows} << 32 | 64, tex0_sets);
}

}  // namespace brenvik::assets
