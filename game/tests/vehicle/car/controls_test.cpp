/*
 * Pins down how a car's controls survive packing into bytes 0 to 18 and how two control states
 * combine into one. Unpacking brings out-of-range values into range, so a round trip may change
 * the input bytes. Merging then works on unpacked states, taking the larger value field by field,
 * with one rule across fields: a merged level 11 above 101 forces level 10 to zero.
 */
#include "brenvik/game/vehicle/car/controls.hpp"

#include <gtest/gtest.h>

namespace brenvik::game {
namespace {

// The other bytes keep their defaults, so comparing whole packed states also catches a value that
// leaks into a neighbouring byte.
PackedCarControlState packed_with(std::size_t offset, std::uint8_t value) {
  PackedCarControlState p;
  p.bytes[offset] = value;
  return p;
}

TEST(CarControls, EachPackedByteUnpacksToItsFieldsAndPacksBackNormalised) {
  struct Case {
    std::size_t offset;
    std::uint8_t byte;
    std::uint8_t repacked;
  };
  // A two-bit tristate of 3 becomes 2: 0x1B is 00 01 10 11 and repacks as 00 01 10 10, or 0x1A.
  // Byte 13 mixes two tristates with four flags, so 0xFF gives 0xFA. Byte 15 loses its top three
  // bits, and the count in byte 18 stops at 8.
  const std::vector<Case> cases = {
      {0, 0x7F, 0x7F}, {11, 0xFF, 0xFF}, {12, 0xFF, 0xAA}, {12, 0x1B, 0x1A}, {13, 0xFF, 0xFA},
      {13, 0x30, 0x30}, {14, 0xE4, 0xA4}, {15, 0xFF, 0x1F}, {15, 0xE0, 0x00}, {16, 0x80, 0x80},
      {17, 0x01, 0x01}, {18, 200, 8},     {18, 8, 8},       {18, 7, 7},
  };
  for (const Case& c : cases) {
    const CarControlState s = unpack_car_controls(packed_with(c.offset, c.byte));
    EXPECT_EQ(pack_car_controls(s), packed_with(c.offset, c.repacked)) << "byte " << c.offset;
  }
}

TEST(CarControls, FieldsLandWhereTheLayoutPutsThem) {
  PackedCarControlState p;
  for (std::uint8_t i = 0; i < 12; ++i) p.bytes[i] = static_cast<std::uint8_t>(10 + i);
  p.bytes[12] = 0b11'10'01'00;  // tristate 3, 2, 1, 0
  p.bytes[13] = 0b1010'01'10;   // flags 3..0 = 1,0,1,0; tristate 5 = 1, 4 = 2
  p.bytes[14] = 0b00'01'10'11;  // tristate 9..6 = 0, 1, 2, 2
  p.bytes[15] = 0b000'10011;    // flags 8..4 = 1, 0, 0, 1, 1
  p.bytes[16] = 0x01;
  p.bytes[17] = 0xFE;
  p.bytes[18] = 5;
  const CarControlState s = unpack_car_controls(p);
  EXPECT_EQ(s.levels[0], 10);
  EXPECT_EQ(s.levels[11], 21);
  // Entries 3 and 6 were packed as 3 and come out as 2.
  EXPECT_EQ(s.tristate, (std::array<std::uint8_t, 10>{0, 1, 2, 2, 2, 1, 2, 2, 1, 0}));
  EXPECT_EQ(s.flags, (std::array<std::uint8_t, 9>{0, 1, 0, 1, 1, 1, 0, 0, 1}));
  EXPECT_EQ(s.extra, (std::array<std::uint8_t, 2>{0x01, 0xFE}));
  EXPECT_EQ(s.count, 5);
}

CarControlState with_levels(std::uint8_t l10, std::uint8_t l11) {
  CarControlState s;
  s.levels[10] = l10;
  s.levels[11] = l11;
  return s;
}

TEST(CarControls, MergeRulesAsATable) {
  struct Case {
    CarControlState a, b;
    std::uint8_t l10, l11;
  };
  // The cut-off looks at the merged level 11, whichever state it came from: in the first row a's
  // 200 is dropped because of b's 120. 101 still keeps level 10, 102 does not.
  const std::vector<Case> cases = {
      {with_levels(200, 50), with_levels(10, 120), 0, 120},
      {with_levels(200, 101), with_levels(10, 0), 200, 101},
      {with_levels(200, 102), with_levels(10, 0), 0, 102},
      {with_levels(3, 0), with_levels(9, 20), 9, 20},
  };
  for (const Case& c : cases) {
    for (const auto& m : {merge_car_controls(c.a, c.b), merge_car_controls(c.b, c.a)}) {
      EXPECT_EQ(m.levels[10], c.l10);
      EXPECT_EQ(m.levels[11], c.l11);
    }
  }
}

TEST(CarControls, MergeTakesTheStrongerOfEveryField) {
  CarControlState a, b;
  a.flags[2] = 1;
  b.flags[7] = 1;
  a.tristate[0] = 2;
  b.tristate[0] = 1;
  b.tristate[9] = 1;
  a.levels[3] = 40;
  b.levels[3] = 200;
  // A maximum and a bitwise OR differ here: 0x01 and 0x02 must give 0x02, not 0x03.
  a.extra = {0x01, 0xFF};
  b.extra = {0x02, 0x00};
  a.count = 3;
  b.count = 8;
  const CarControlState m = merge_car_controls(a, b);
  EXPECT_EQ(m.flags[2], 1);
  EXPECT_EQ(m.flags[7], 1);
  EXPECT_EQ(m.flags[0], 0);
  EXPECT_EQ(m.tristate[0], 2);
  EXPECT_EQ(m.tristate[9], 1);
  EXPECT_EQ(m.levels[3], 200);
  EXPECT_EQ(m.extra, (std::array<std::uint8_t, 2>{0x02, 0xFF}));
  EXPECT_EQ(m.count, 8);
  EXPECT_EQ(merge_car_controls(b, a), m);
}

TEST(CarControls, MergingAStateWithItselfKeepsItUnlessLevel11IsStrong) {
  CarControlState s;
  s.flags[4] = 1;
  s.tristate[3] = 2;
  s.levels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 60, 101};
  s.extra = {7, 9};
  s.count = 4;
  EXPECT_EQ(merge_car_controls(s, s), s);
  s.levels[11] = 102;
  CarControlState expected = s;
  expected.levels[10] = 0;
  EXPECT_EQ(merge_car_controls(s, s), expected);
}

}  // namespace
}  // namespace brenvik::game
