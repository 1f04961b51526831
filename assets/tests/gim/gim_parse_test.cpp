/*
 * Drives parse_gim with files assembled packet by packet through GimFileWriter, then checks what
 * the parser keeps. A file starts with a pixel block, followed by register blocks and IMAGE tags.
 * The parser searches for the first upload block and walks on from there, pairing each IMAGE with
 * the transfer registers set before it and collecting one TEX0 set per block that has one. The
 * first transfer becomes the image, and the second is paired with the last TEX0 set as the
 * palette. The other tests cover the bit fields of TEX0, the error texts and the way gim_variants
 * picks palettes.
 */
#include "brenvik/assets/gim/gim.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/models/gim_file.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using testkit::GimFileWriter;
using testkit::gs_bitbltbuf;
using testkit::gs_tex0;
using testkit::gs_trxpos;
using testkit::gs_trxreg;
using testkit::Tex0Fields;

// Consecutive byte values that wrap at 256. Different start values keep the pixel block and inline
// data apart: pixels(64) runs from 1 to 64, pixels(16, 200) from 200 to 215.
Bytes pixels(std::size_t n, std::uint8_t start = 1) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

// The upload of a 4 x 4 PSMCT32 image from the pixel block.
GimFileWriter& upload_block(GimFileWriter& w, std::uint32_t dbp = 0) {
  // Four registers with BITBLTBUF first is the shape the parser's search looks for, so dropping
  // the final 0x53 pair would hide the block from it. The area is 4 * 4 * 4 = 64 bytes, which is
  // why callers follow it with image(4). Returning the writer allows that chaining.
  return w.ad_block({{0x50, gs_bitbltbuf(dbp, 1, 0)}, {0x51, gs_trxpos(0, 0)}, {0x52, gs_trxreg(4, 4)}, {0x53, 0}});
}

TEST(GimParse, ReadsUploadsAndTex0SetsInPacketOrder) {
  const Bytes block = pixels(64);
  const Bytes inline_data = pixels(16, 200);
  GimFileWriter w(block);
  upload_block(w).image(4);  // the first transfer takes the pixel block and the walk goes on here
  // Three registers are enough here, because the walk is already under way and the shape matters
  // just for finding its start. The 2 x 2 area needs 16 bytes, the single inline quadword of the
  // next IMAGE.
  w.ad_block({{0x50, gs_bitbltbuf(96, 1, 0)}, {0x51, gs_trxpos(3, 5)}, {0x52, gs_trxreg(2, 2)}});
  w.image(1, inline_data);
  const auto tex0a = gs_tex0({.tbp0 = 0, .tbw = 1, .psm = 0, .tw = 2, .th = 2, .cbp = 96});
  const auto tex0b = gs_tex0({.tbp0 = 0, .tbw = 1, .psm = 0, .tw = 2, .th = 2, .cbp = 100});
  w.ad_block({{0x06, tex0a}, {0x14, 0x24}, {0x06, 0x999}, {0x34, 0x34}, {0x36, 0x36}, {0x08, 0x08}});
  w.ad_block({{0x06, tex0b}});
  const Bytes file = w.finish();

  auto gim = parse_gim(file);
  ASSERT_TRUE(gim) << gim.error().full();
  EXPECT_EQ(gim->image.data, block);
  EXPECT_EQ(gim->image.dbw, 1u);
  EXPECT_EQ(gim->image.rrw, 4u);
  EXPECT_EQ(gim->image.rrh, 4u);
  ASSERT_EQ(gim->tex0_sets.size(), 2u);
  const auto& a = gim->tex0_sets[0];
  EXPECT_EQ(a.tex0, tex0a);  // the first TEX0 of a block counts
  EXPECT_EQ(a.tex1, 0x24u);
  // The top mip level is in bits 2 to 4 of TEX1: 0x24 is binary 100100, and shifted right by two
  // and masked with 7 it gives 1.
  EXPECT_EQ(a.max_level(), 1u);
  EXPECT_EQ(a.miptbp1, 0x34u);
  EXPECT_EQ(a.miptbp2, 0x36u);
  EXPECT_EQ(a.clamp, 0x08u);
  EXPECT_EQ(a.cbp, 96u);
  EXPECT_EQ(a.tw, 2u);
  EXPECT_EQ(a.tcc, 1);
  EXPECT_EQ(gim->tex0_sets[1].tex1, 0u);  // a register the block lacks is 0
  EXPECT_EQ(gim->first_tex0, a);
  ASSERT_TRUE(gim->clut);
  EXPECT_EQ(gim->clut->first.data, inline_data);
  EXPECT_EQ(gim->clut->first.dbp, 96u);
  EXPECT_EQ(gim->clut->first.dsax, 3u);
  EXPECT_EQ(gim->clut->first.dsay, 5u);
  EXPECT_EQ(gim->clut->second, gim->tex0_sets[1]);
}

// TH occupies bits 30 to 33 and so crosses the middle of the 64-bit register. The value 10 (binary
// 1010) puts set bits on both sides, so a 32-bit read or shift would lose half of it. TBP0 and TBW
// have all their bits set, which would show up as spill into a neighbouring field.
TEST(GimParse, Tex0FieldsComeFromTheirBits) {
  const Tex0Fields f{.tbp0 = 0x3FFF, .tbw = 0x3F, .psm = 0x14, .tw = 9, .th = 10, .tcc = 1, .tfx = 3,
                     .cbp = 0x2ABC, .cpsm = 0xA, .csm = 1, .csa = 0x15, .cld = 5};
  const auto v = make_gim_variant(gs_tex0(f), 0, 0, 0, 0);
  EXPECT_EQ(v.tbp0, f.tbp0);
  EXPECT_EQ(v.tbw, f.tbw);
  EXPECT_EQ(v.psm, f.psm);
  EXPECT_EQ(v.tw, f.tw);
  EXPECT_EQ(v.th, f.th);
  EXPECT_EQ(v.tcc, 1);
  EXPECT_EQ(v.tfx, f.tfx);
  EXPECT_EQ(v.cbp, f.cbp);
  EXPECT_EQ(v.cpsm, f.cpsm);
  EXPECT_EQ(v.csm, f.csm);
  EXPECT_EQ(v.csa, f.csa);
  EXPECT_EQ(v.cld, f.cld);
}

TEST(GimParse, WalkStartsAtTheFirstUploadBlock) {
  // An IMAGE tag behind the header would fail the walk; the search skips it because it is not an
  // A+D block of four registers that opens with BITBLTBUF.
  const Bytes block = pixels(64);
  GimFileWriter w(block);
  w.image(1);
  w.ad_block({{0x06, 0}, {0x50, 0}, {0x51, 0}, {0x52, 0}});  // four registers, but TEX0 first
  upload_block(w).image(4).ad_block({{0x06, gs_tex0({.tw = 2, .th = 2})}});
  auto gim = parse_gim(w.finish());
  ASSERT_TRUE(gim) << gim.error().full();
  EXPECT_EQ(gim->tex0_sets.size(), 1u);  // the skipped block's TEX0 was never read
}

TEST(GimParse, TransfersAndClutPairing) {
  const Bytes block = pixels(64);
  const Bytes extra = pixels(16);
  // Builds a file with the given number of transfers, the first from the pixel block and the rest
  // inline to block 40, followed by TEX0 sets whose cbp equals their index. That index tells which
  // set was paired with the palette.
  auto file = [&](int transfers, int sets) {
    GimFileWriter w(block);
    upload_block(w).image(4);
    for (int i = 1; i < transfers; ++i) upload_block(w, 40).image(1, extra);
    for (int i = 0; i < sets; ++i) w.ad_block({{0x06, gs_tex0({.tw = 2, .th = 2, .cbp = std::uint32_t(i)})}});
    return w.finish();
  };
  auto one_set = parse_gim(file(2, 1));
  ASSERT_TRUE(one_set);
  // A palette needs at least two transfers and two TEX0 sets. Here the second transfer is there,
  // but a single set leaves the pair empty; the next case lacks the transfer instead.
  EXPECT_FALSE(one_set->clut);
  auto one_transfer = parse_gim(file(1, 3));
  ASSERT_TRUE(one_transfer);
  EXPECT_FALSE(one_transfer->clut);
  auto two = parse_gim(file(2, 3));  // the second transfer goes with the last set
  ASSERT_TRUE(two) << two.error().full();
  ASSERT_TRUE(two->clut);
  EXPECT_EQ(two->clut->first.dbp, 40u);
  EXPECT_EQ(two->clut->first.data, extra);
  EXPECT_EQ(two->clut->second, two->tex0_sets[2]);
  EXPECT_EQ(two->image.data, block);
  auto three = parse_gim(file(3, 3));  // transfers beyond the second are dropped
  ASSERT_TRUE(three) << three.error().full();
  ASSERT_TRUE(three->clut);
  EXPECT_EQ(three->clut->second.cbp, 2u);
  EXPECT_EQ(three->clut->first.dbp, 40u);
}

TEST(GimParse, PendingTransferNeedsAllThreeRegistersAndEndsWithItsImage) {
  const Bytes block = pixels(64);
  {
    GimFileWriter w(block);  // BITBLTBUF and TRXREG but no TRXPOS
    // The TEX0 pair brings the block to four registers, so the search still accepts it and the
    // walk reaches the IMAGE. Without it the file would fail earlier with a different message.
    w.ad_block({{0x50, gs_bitbltbuf(0, 1, 0)}, {0x52, gs_trxreg(4, 4)}, {0x53, 0}, {0x06, 0}}).image(4);
    auto gim = parse_gim(w.finish());
    ASSERT_FALSE(gim);
    EXPECT_EQ(gim.error().message(), "IMAGE without BITBLTBUF");
  }
  {
    GimFileWriter w(block);  // a second IMAGE does not reuse the first one's transfer
    // The second IMAGE carries its full 16 bytes, so the missing transfer registers are what makes
    // it fail.
    upload_block(w).image(4).image(1, pixels(16));
    auto gim = parse_gim(w.finish());
    ASSERT_FALSE(gim);
    EXPECT_EQ(gim.error().message(), "IMAGE without BITBLTBUF");
  }
}

TEST(GimParse, Failures) {
  const Bytes block = pixels(64);
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  GimFileWriter truncated_ad(block);
  // A tag that announces eight register pairs, 128 bytes, with none of them behind it.
  upload_block(truncated_ad).image(4).raw(Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0, 0, 0, 0, 0, 0, 0});
  GimFileWriter large_image(block);
  // Five quadwords are 80 bytes, more than the 64 in the pixel block.
  upload_block(large_image).image(5);
  GimFileWriter truncated_inline(block);
  upload_block(truncated_inline).image(4);
  // Three quadwords ask for 48 bytes and 32 are given. The first transfer has to succeed
  // beforehand, since it would read from the pixel block and not inline.
  upload_block(truncated_inline).image(3, pixels(32));
  GimFileWriter no_tex0(block);
  upload_block(no_tex0).image(4);
  GimFileWriter no_upload(block);
  no_upload.ad_block({{0x06, 0}});
  // An upload block of five registers is not the first tag the search looks for, so the walk
  // starts behind the last quadword it could look at and finds nothing.
  GimFileWriter not_found(block);
  not_found.ad_block({{0x50, gs_bitbltbuf(0, 1, 0)}, {0x51, 0}, {0x52, gs_trxreg(4, 4)}, {0x53, 0}, {0x54, 0}});
  not_found.image(4).ad_block({{0x06, gs_tex0({.tw = 2, .th = 2})}});
  // One byte below the minimum of 48. The next writer reaches exactly 48 with an empty pixel block
  // and 16 zero bytes, so it passes the size check and fails later.
  Bytes small(47, 0);
  GimFileWriter empty({});
  empty.raw(Bytes(16, 0));
  // The length 64 in the bad magic row matches the pixel block, leaving the magic as the one
  // fault. The length 112 is 64 bytes of pixels, 16 of header and 32 of padding, which is where
  // the footer starts: the data length has to stay below that. Files with neither upload nor TEX0
  // report the missing upload.
  const Case cases[] = {
      {"47 bytes", small, "GIM too small"},
      {"48 bytes with L = 0 and nothing to walk", empty.finish(), "GIM without upload"},
      {"bad magic", GimFileWriter(block).raw(Bytes(32, 0)).finish_with_length(64, 0x034D4948), "missing GIM footer"},
      {"L at F", GimFileWriter(block).raw(Bytes(32, 0)).finish_with_length(112), "GIM data length out of range"},
      {"truncated A+D block", truncated_ad.finish(), "truncated A+D block"},
      {"image larger than pixel block", large_image.finish(), "image larger than pixel block"},
      {"truncated inline image", truncated_inline.finish(), "truncated inline image"},
      {"no TEX0", no_tex0.finish(), "GIM without TEX0"},
      {"no upload", no_upload.finish(), "GIM without upload"},
      {"no upload block of four registers", not_found.finish(), "GIM without upload"},
  };
  for (const auto& c : cases) {
    auto gim = parse_gim(c.file);
    ASSERT_FALSE(gim) << c.name;
    EXPECT_EQ(gim.error().message(), c.message) << c.name;
  }
}

TEST(GimVariants, OnePerDistinctPaletteOfTheFirstSetsTexture) {
  const Bytes block = pixels(64);
  GimFileWriter w(block);
  upload_block(w).image(4);
  // The second 10 is a repeat and adds no variant. The results keep the order of first appearance:
  // 10, 20, 30.
  const std::uint32_t cbps[] = {10, 20, 10, 30};
  for (auto cbp : cbps) w.ad_block({{0x06, gs_tex0({.tw = 2, .th = 2, .cbp = cbp})}});
  // This set and the two after it each differ from the first set in one property, tbp0, psm or tw,
  // and each has a new cbp. Comparing cbp alone would return six variants.
  w.ad_block({{0x06, gs_tex0({.tbp0 = 5, .tw = 2, .th = 2, .cbp = 40})}});  // another texture
  w.ad_block({{0x06, gs_tex0({.psm = 0x13, .tw = 2, .th = 2, .cbp = 50})}});
  w.ad_block({{0x06, gs_tex0({.tw = 3, .th = 2, .cbp = 60})}});
  auto gim = parse_gim(w.finish());
  ASSERT_TRUE(gim) << gim.error().full();
  const auto variants = gim_variants(*gim);
  ASSERT_EQ(variants.size(), 3u);
  EXPECT_EQ(variants[0].cbp, 10u);
  EXPECT_EQ(variants[1].cbp, 20u);
  EXPECT_EQ(variants[2].cbp, 30u);
}

}  // namespace
}  // namespace brenvik::assets
