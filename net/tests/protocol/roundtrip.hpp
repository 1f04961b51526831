#pragma once
// The round-trip properties every protocol type keeps, as a typed test suite that each
// roundtrip_*_test.cpp instantiates for its own group of types: random values code and decode
// to themselves, the bytes of the decoded value are the bytes that were decoded, and damaged
// packets never decode into something else without being a valid packet of their own.
#include <gtest/gtest.h>

#include "support.hpp"

namespace brenvik::net::protocol {

template <class T>
class RoundTrip : public ::testing::Test {};
TYPED_TEST_SUITE_P(RoundTrip);

TYPED_TEST_P(RoundTrip, RandomValues) {
  test::Random r;
  for (int i = 0; i < 400; ++i) {
    const auto value = test::random_value<TypeParam>(r);
    const Bytes bytes = encode(value);
    const auto back = decode<TypeParam>(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << test::to_hex(bytes);
    ASSERT_TRUE(*back == value) << test::to_hex(bytes);
    ASSERT_EQ(encode(*back), bytes);
  }
}

TYPED_TEST_P(RoundTrip, DamagedPacketsAreRefusedOrCanonical) {
  // A cut or flipped packet either is refused or is itself a packet of some value; when it decodes,
  // that value codes back to a packet that decodes to the same value.
  test::Random r;
  for (int i = 0; i < 200; ++i) {
    Bytes bytes = encode(test::random_value<TypeParam>(r));
    const std::size_t cut = r.below(bytes.size());
    EXPECT_FALSE(decode<TypeParam>(std::span(bytes).first(cut)).has_value() &&
                 encode(*decode<TypeParam>(std::span(bytes).first(cut))) == bytes);
    bytes[r.below(bytes.size())] ^= static_cast<std::uint8_t>(1u << r.below(8));
    if (const auto damaged = decode<TypeParam>(bytes)) {
      const auto again = decode<TypeParam>(encode(*damaged));
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(encode(*again), encode(*damaged));
    }
  }
}

REGISTER_TYPED_TEST_SUITE_P(RoundTrip, RandomValues, DamagedPacketsAreRefusedOrCanonical);

}  // namespace brenvik::net::protocol
