// The variant counts of the enums without fields, pinned by bytes: a column packing several
// values must match its golden bytes (the packing follows the count: three variants go five to a
// byte in base 3, eight go two to a byte in base 16), and where the packing can hold the first
// value past the last variant, that value must be refused.
#include <gtest/gtest.h>

#include "brenvik/net/protocol/codec.hpp"
#include "brenvik/net/protocol/entity_command.hpp"
#include "brenvik/net/protocol/offer.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "support.hpp"

namespace brenvik::net::protocol {
namespace {

using test::hex;
using test::to_hex;

// For an enum of three variants: five values in one byte, the last digit weighing 81.
template <class E>
void expect_three_variants(const char* name) {
  // 242: every digit 2, the last variant. (No base-3 digit holds a value past it: the count is
  // pinned by the packing, which a fourth variant would change to four values a byte.)
  auto last = decode<std::array<E, 5>>(hex("F2"));
  ASSERT_TRUE(last) << name << ": " << last.error().full();
  for (const E v : *last) EXPECT_EQ(static_cast<int>(v), 2) << name;
  // Golden bytes of a column: 0, 1, 2, 1, 0 is 1*3 + 2*9 + 1*27 = 48; two more values start a
  // second byte.
  const std::array<E, 7> column = {E{0}, E{1}, E{2}, E{1}, E{0}, E{2}, E{2}};
  EXPECT_EQ(to_hex(encode(column)), "30 08") << name;
  auto back = decode<std::array<E, 7>>(encode(column));
  ASSERT_TRUE(back) << name;
  EXPECT_EQ(*back, column) << name;
}

// For an enum of eight variants: two values a byte, the first in the low nibble.
template <class E>
void expect_eight_variants(const char* name) {
  auto last = decode<E>(hex("07"));
  ASSERT_TRUE(last) << name << ": " << last.error().full();
  EXPECT_EQ(static_cast<int>(*last), 7) << name;
  auto past = decode<E>(hex("08"));
  ASSERT_FALSE(past) << name;
  EXPECT_NE(past.error().full().find("variant 8 of an enum of 8 variants"), std::string::npos)
      << name << ": " << past.error().full();
  const std::array<E, 3> column = {E{0}, E{6}, E{7}};
  EXPECT_EQ(to_hex(encode(column)), "60 07") << name;
}

TEST(WireEnums, ThreeVariantEnumsPackFiveToAByte) {
  expect_three_variants<ModKind>("ModKind");
  expect_three_variants<PlayerMapMode>("PlayerMapMode");
  expect_three_variants<PathEnd>("PathEnd");
  EXPECT_EQ(static_cast<int>(PathEnd::All), 2);
  EXPECT_EQ(static_cast<int>(ModKind::look), 2);
  EXPECT_EQ(static_cast<int>(PlayerMapMode::all), 2);
}

TEST(WireEnums, EightVariantEnumsRefuseTheNinthAndPackTwoToAByte) {
  expect_eight_variants<EntityClass>("EntityClass");
  expect_eight_variants<Material>("Material");
  EXPECT_EQ(static_cast<int>(EntityClass::Pickup), 7);
}

}  // namespace
}  // namespace brenvik::net::protocol
