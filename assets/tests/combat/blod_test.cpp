/*
 * Checks that parse_an_blod reads as many records as the caller asks for, since the count comes
 * from outside the block. A block may be longer than the count needs, but a shorter one must fail
 * with both numbers in the message.
 */
#include "brenvik/assets/combat/blod.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/actor/actor_chunks.hpp"

namespace brenvik::assets {
namespace {

TEST(ParseAnBlod, ReadsTheCountedRecords) {
  const testkit::Bytes block = testkit::blod_chunk({{{1.5f, -2, 3}, 4, -1, 7}, {{0, 0, 9}, 12, 4, -3}});
  const auto records = parse_an_blod(block, 2);
  ASSERT_TRUE(records) << records.error().full();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].vector, glm::vec3(1.5f, -2, 3));
  EXPECT_EQ((*records)[0].joint, 4);
  EXPECT_EQ((*records)[0].parent, -1);
  EXPECT_EQ((*records)[0].aux, 7);
  EXPECT_EQ((*records)[1].vector.z, 9);
  EXPECT_EQ((*records)[1].aux, -3);
  // A count below what the block holds reads only the first records.
  EXPECT_EQ(parse_an_blod(block, 1)->size(), 1u);
}

TEST(ParseAnBlod, CountsAgainstTheBlockLength) {
  EXPECT_TRUE(parse_an_blod({}, 0)->empty());
  EXPECT_TRUE(parse_an_blod(testkit::Bytes(5, 1), 0)->empty());
  testkit::Bytes block = testkit::blod_chunk({{{1, 2, 3}, 5, 6, 8}});
  // A record takes 32 bytes, so 40 bytes hold one record and a rest that is ignored.
  block.resize(40, 0xEE);  // the last 8 bytes are not a record
  const auto one = parse_an_blod(block, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].aux, 8);
  // Two records need 64 bytes, so this block is one byte short; the same block also has to refuse
  // the largest 32-bit count.
  block.resize(63);
  EXPECT_EQ(parse_an_blod(block, 2).error().message(), "AN_blod: 63 bytes for 2 records");
  EXPECT_EQ(parse_an_blod(block, 0xFFFFFFFFu).error().message(), "AN_blod: 63 bytes for 4294967295 records");
}

}  // namespace
}  // namespace brenvik::assets
