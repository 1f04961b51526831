/*
 * Checks that a byte reader decodes little-endian values in sequence and refuses, without moving,
 * what its data cannot supply.
 */
#include "brenvik/core/bytes.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace brenvik::core {
namespace {

TEST(ByteReader, ReadsLittleEndianAndRefusesShortData) {
  const std::vector<std::uint8_t> data = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F};
  ByteReader r(data, "test.bin");
  EXPECT_EQ(*r.u8(), 1);
  EXPECT_EQ(*r.u16(), 0x1234);
  EXPECT_EQ(*r.u32(), 0x12345678u);
  EXPECT_EQ(*r.f32(), 1.0f);
  // The four reads take 1 + 2 + 4 + 4 bytes, all 11.
  EXPECT_TRUE(r.at_end());
  auto more = r.u8();
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "test.bin: needs 1 bytes at offset 11, 0 remain");
  EXPECT_FALSE(r.seek(12));
  ASSERT_TRUE(r.seek(1));
  EXPECT_FALSE(r.bytes(11));
  EXPECT_EQ(r.position(), 1u);  // a failed read moves nothing
  EXPECT_EQ(r.bytes(2)->size(), 2u);
  // Adding SIZE_MAX to position 1 would wrap to 0 and look in range.
  EXPECT_FALSE(r.skip(SIZE_MAX));
}

}  // namespace
}  // namespace brenvik::core
