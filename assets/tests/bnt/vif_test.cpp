/*
 * Checks how walk_vif_codes steps through a VIF stream: each 4-byte code is followed by data whose
 * length depends on the command, and a wrong length would put the next code in the wrong place.
 * The tests build streams with put_vif_code, then compare the offsets found or the error message.
 * unpack_element_size, which gives the bytes per UNPACK element, is checked on its own for the
 * sixteen formats.
 */
#include "brenvik/assets/bnt/vif.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/models/bnt_file.hpp"

namespace brenvik::assets {
namespace {

using testkit::ByteWriter;
using testkit::put_vif_code;

TEST(VifCodes, DataSizesByCommand) {
  struct Case {
    const char* name;
    std::uint16_t immediate;
    std::uint8_t num;
    std::uint8_t cmd;
    std::uint64_t data;
  };
  // Data is padded to whole 4-byte words: V3-8 of 5 is 15 bytes, so 16, and V4-5 of 3 is 6, so 8.
  // A NUM of 0 counts as 256, hence 256 * 8 = 2048 for MPG and 256 * 4 = 1024 for V1-32.
  const Case cases[] = {
      {"NOP", 0, 0, 0x00, 0},
      {"MSCNT with interrupt bit", 0, 0, 0x97, 0},
      {"STMASK", 0, 0, 0x20, 4},
      {"STROW", 0, 0, 0x30, 16},
      {"STCOL", 0, 0, 0x31, 16},
      {"MPG NUM 3", 0, 3, 0x4A, 24},
      {"MPG NUM 0", 0, 0, 0x4A, 2048},
      {"DIRECT IMMEDIATE 2", 2, 0, 0x50, 32},
      {"DIRECT IMMEDIATE 0", 0, 0, 0x50, 0},
      {"DIRECTHL", 1, 0, 0x51, 16},
      {"UNPACK V3-8 of 5", 0, 5, 0x6A, 16},
      {"UNPACK V4-32 of 2", 0, 2, 0x6C, 32},
      {"UNPACK V1-8 of 1", 0, 1, 0x62, 4},
      {"UNPACK V4-5 of 3 with mask flag", 0, 3, 0x7F, 8},
      {"UNPACK V1-32 NUM 0", 0, 0, 0x60, 1024},
  };
  for (const auto& c : cases) {
    ByteWriter out;
    put_vif_code(out, c.immediate, c.num, c.cmd);
    out.zeros(c.data);
    // A closing NOP shows where the walk landed: its own data offset is 4 + data + 4, so a wrong
    // size for the first code shows up here.
    put_vif_code(out, 0, 0, 0x00);
    const auto bytes = out.take();
    auto codes = walk_vif_codes(bytes, 0, bytes.size());
    ASSERT_TRUE(codes) << c.name << ": " << codes.error().full();
    ASSERT_EQ(codes->size(), 2u) << c.name;
    // Masking with 0x7F drops the interrupt bit (0x97 becomes 0x17) but keeps the mask flag of an
    // UNPACK.
    EXPECT_EQ((*codes)[0], (VifCode{4, static_cast<std::uint8_t>(c.cmd & 0x7F), c.num})) << c.name;
    EXPECT_EQ((*codes)[1].data_offset, 8 + c.data) << c.name;
  }
}

TEST(VifCodes, WalksOnlyTheRangeAndIgnoresAShortTail) {
  ByteWriter out;
  out.zeros(8);  // before the range
  put_vif_code(out, 0, 5, 0x6A);
  out.zeros(16);
  // This code starts at 8 + 4 + 16 = 28, so its data offset is 32, counted from the start of the
  // buffer and not of the range.
  put_vif_code(out, 0, 0, 0x01);
  out.zeros(3);  // a tail shorter than a code
  const auto bytes = out.take();
  auto codes = walk_vif_codes(bytes, 8, bytes.size());
  ASSERT_TRUE(codes) << codes.error().full();
  ASSERT_EQ(codes->size(), 2u);
  EXPECT_EQ((*codes)[0].data_offset, 12u);
  EXPECT_EQ((*codes)[1].data_offset, 32u);  // 20 bytes after the first code
  auto none = walk_vif_codes(bytes, 8, 8);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(VifCodes, Failures) {
  struct Case {
    const char* name;
    std::uint16_t immediate;
    std::uint8_t num;
    std::uint8_t cmd;
    std::size_t data;
    std::string message;
  };
  // The overrun cases are one byte short: 0x69 with NUM 4 needs 4 * 6 = 24 bytes and gets 23, and
  // MPG with NUM 0 needs 2048 and gets 2047.
  const Case cases[] = {
      {"UNPACK format 3", 0, 1, 0x63, 0, "VIF UNPACK 0x63"},
      {"UNPACK format 7 with interrupt", 0, 1, 0xE7, 0, "VIF UNPACK 0x67"},
      {"UNPACK format 11", 0, 1, 0x7B, 0, "VIF UNPACK 0x7b"},
      {"unknown command", 0, 0, 0x18, 0, "unknown VIF command 0x18 at 0x4"},
      {"unknown command 0x40", 0, 0, 0x40, 0, "unknown VIF command 0x40 at 0x4"},
      {"overrun", 0, 4, 0x69, 23, "VIF command at 0x4 overruns its stream"},
      {"MPG overrun", 0, 0, 0x4A, 2047, "VIF command at 0x4 overruns its stream"},
  };
  for (const auto& c : cases) {
    ByteWriter out;
    // A leading NOP moves the failing code to offset 4, so the messages prove that the position is
    // reported and not just zero.
    put_vif_code(out, 0, 0, 0x00);
    put_vif_code(out, c.immediate, c.num, c.cmd);
    out.zeros(c.data);
    const auto bytes = out.take();
    auto codes = walk_vif_codes(bytes, 0, bytes.size());
    ASSERT_FALSE(codes) << c.name;
    EXPECT_EQ(codes.error().message(), c.message) << c.name;
  }
}

TEST(VifCodes, UnpackElementSizes) {
  // The upper two bits of the format give the component count less one, the lower two the width:
  // 32, 16 or 8 bits. Format 9 is 3 * 2 = 6 bytes. Format 15 packs four components into 2 bytes,
  // and the zeros mark formats without a size.
  const std::uint32_t expected[16] = {4, 2, 1, 0, 8, 4, 2, 0, 12, 6, 3, 0, 16, 8, 4, 2};
  for (std::uint8_t format = 0; format < 16; ++format) {
    const auto size = unpack_element_size(format);
    EXPECT_EQ(size.value_or(0), expected[format]) << int{format};
  }
}

}  // namespace
}  // namespace brenvik::assets
