// The leaf columns: the byte forms of single columns, every valid alternative packing, and the
// refusal of truncated and out-of-range columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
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

struct ColumnCase {
  const char* name;
  Bytes bytes;
  std::function<Bytes()> encode;
  std::function<bool(std::span<const std::uint8_t>)> decodes_to_value;
};

template <class T>
ColumnCase value_case(const char* name, T value, const char* bytes) {
  return {name, hex(bytes), [value] { return encode(value); },
          [value](std::span<const std::uint8_t> b) {
            auto v = decode<T>(b);
            return v.has_value() && *v == value;
          }};
}

TEST(Columns, ByteFormsOfSingleValues) {
  const std::vector<ColumnCase> cases = {
      value_case<std::uint32_t>("u32 5", 5, "04 05"),
      value_case<std::uint32_t>("u32 300", 300, "02 2C 01"),
      value_case<std::uint32_t>("u32 70000", 70000, "00 70 11 01 00"),
      value_case<std::int32_t>("i32 -1", -1, "00 FF FF FF FF"),
      value_case<std::int16_t>("i16 -1", -1, "FF FF"),
      value_case<std::uint16_t>("u16 5", 5, "05 00"),
      value_case<std::array<std::int16_t, 3>>("[i16; 3]", {10, 20, 30}, "02 00 0A 14 1E"),
      value_case<std::optional<std::uint32_t>>("present option", 7u, "01 04 07"),
      value_case<std::optional<std::uint32_t>>("absent option", std::nullopt, "00"),
      value_case<std::array<std::int32_t, 6>>("six i32 in offset form",
                                              {100000, 100100, 100200, 100300, 100400, 100500},
                                              "01 A0 86 01 00 00 00 64 00 C8 00 2C 01 90 01 F4 01"),
      value_case<std::array<std::uint32_t, 6>>("six u32 1000 to 1005", {1000, 1001, 1002, 1003, 1004, 1005},
                                               "03 E8 03 00 00 04 4E CF"),
      value_case<std::array<std::uint8_t, 6>>("six u8 100 to 105", {100, 101, 102, 103, 104, 105}, "03 64 4E CF"),
      value_case<std::uint64_t>("u64 0", 0, "06 00"),
      value_case<std::uint64_t>("u64 2^32 - 1 in 32 bits", 0xFFFFFFFFu, "02 FF FF FF FF"),
      value_case<std::uint64_t>("u64 2^40 in 64 bits", std::uint64_t{1} << 40, "00 00 00 00 00 00 01 00 00"),
      value_case<std::array<std::int16_t, 2>>("two i16 with a negative one", {-1, 5}, "00 FF FF 05 00"),
      value_case<std::array<std::int32_t, 2>>("two small i32", {1, 2}, "04 01 02"),
      value_case<std::array<std::int32_t, 6>>("six i32 from -3: offset form", {-3, -2, -1, 0, 1, 2},
                                              "03 FD FF FF FF 04 4E CF"),
      value_case<std::array<std::uint16_t, 6>>("six u16 1000 to 1005", {1000, 1001, 1002, 1003, 1004, 1005},
                                               "01 E8 03 04 4E CF"),
      value_case<float>("f32 100", 100.0f, "00 00 C8 42"),
      value_case<std::array<bool, 9>>("nine bits", {true, false, true, false, false, false, false, false, true},
                                      "05 01"),
      value_case<std::string>("empty string", "", "00"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(c.encode()), to_hex(c.bytes));
    EXPECT_TRUE(c.decodes_to_value(c.bytes));
  }
}

TEST(Columns, LongStringEscapesItsLength) {
  const std::string text(300, 'x');
  const Bytes bytes = encode(text);
  ASSERT_EQ(bytes.size(), 4u + 300u);
  EXPECT_EQ(to_hex(Bytes(bytes.begin(), bytes.begin() + 4)), "FF 04 2C 01");
  EXPECT_EQ(decode<std::string>(bytes).value(), text);
}

// Packings that this encoder never chooses but another may: the decoder takes them all.
TEST(Columns, AcceptsEveryValidAlternativePacking) {
  struct Alt {
    const char* bytes;
    std::uint32_t value;
  };
  for (const Alt& alt : {Alt{"00 05 00 00 00", 5}, Alt{"02 05 00", 5}, Alt{"04 05", 5}, Alt{"03 00 00 00 00 05", 5},
                         Alt{"01 05 00 00 00 00 00", 5}, Alt{"00 2C 01 00 00", 300}}) {
    SCOPED_TRACE(alt.bytes);
    EXPECT_EQ(decode<std::uint32_t>(hex(alt.bytes)).value(), alt.value);
  }
  // Three equal bytes in the offset form (the encoder needs six values for it), in 4 bits, and
  // in plain bytes.
  using Three = std::array<std::uint8_t, 3>;
  for (const char* bytes : {"09 07 00", "01 07 00 00", "00 07 07 07", "07 07 00"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(decode<Three>(hex(bytes)).value(), (Three{7, 7, 7}));
  }
  // A length below 255 written through the escape byte.
  EXPECT_EQ(decode<std::string>(hex("FF 06 02 68 69")).value(), "hi");
  // A too large byte wraps round inside its base, and unused high digits are ignored.
  EXPECT_EQ(decode<Three>(hex("04 FF")).value(), (Three{255 % 6, (255 / 6) % 6, (255 / 36) % 6}));
}

TEST(Columns, RandomColumnsInAnyPackingReadBack) {
  test::Random r;
  for (int round = 0; round < 2000; ++round) {
    const std::size_t n = r.below(r.chance(20) ? 200 : 12);
    std::vector<std::uint8_t> bytes(n);
    const unsigned spread = 1u << r.below(9);
    const std::uint8_t base = static_cast<std::uint8_t>(r.bits());
    for (auto& b : bytes) b = static_cast<std::uint8_t>(base + r.below(spread));
    Bytes packet;
    test::write_any_byte_column(packet, bytes, r);
    PacketReader in(packet);
    ByteColumn column;
    ASSERT_TRUE(read_byte_column(in, n, column).has_value()) << test::to_hex(packet);
    ASSERT_TRUE(in.at_end());
    ASSERT_EQ(std::vector<std::uint8_t>(column.data(), column.data() + column.size()), bytes);
  }
  auto ints = [&]<class U>(U) {
    for (int round = 0; round < 2000; ++round) {
      const std::size_t n = r.below(r.chance(20) ? 100 : 10);
      std::vector<U> values(n);
      const U base = test::random_value<U>(r);
      for (auto& v : values) v = static_cast<U>(base + test::random_value<U>(r) % 300);
      Bytes packet;
      test::write_any_int_column<U>(packet, values, r);
      PacketReader in(packet);
      std::vector<U> back;
      ASSERT_TRUE(read_int_column<U>(in, n, back).has_value()) << test::to_hex(packet);
      ASSERT_TRUE(in.at_end());
      ASSERT_EQ(back, values);
    }
  };
  ints(std::uint16_t{});
  ints(std::int16_t{});
  ints(std::uint32_t{});
  ints(std::int32_t{});
  ints(std::uint64_t{});
}

TEST(Columns, EncoderPicksTheDensestPackingForByteColumns) {
  // One column of n bytes: header, then the packed bytes, by the plain and offset rules.
  struct Case {
    std::vector<std::uint8_t> values;
    const char* bytes;
  };
  const std::vector<Case> cases = {
      {{0, 1, 1}, "0A 06"},                  // one bit
      {{2, 0, 1}, "08 0B"},                  // base 3: 2 + 0 + 9
      {{3, 3, 3, 3}, "06 FF"},               // two bits
      {{5, 0, 0}, "04 05"},                  // base 6
      {{15, 1, 0}, "02 1F 00"},              // four bits
      {{16, 1, 0}, "00 10 01 00"},           // plain bytes
      {{200, 201, 200, 201, 200}, "00 C8 C9 C8 C9 C8"},  // five values: no offset
      {{200, 201, 200, 201, 200, 201}, "09 C8 2A"},      // six values: offset, one bit
  };
  for (const auto& c : cases) {
    Bytes out;
    write_byte_column(out, c.values);
    EXPECT_EQ(to_hex(out), to_hex(hex(c.bytes)));
  }
}

TEST(Columns, RefusesOutOfRangeHeaders) {
  using Three = std::array<std::uint8_t, 3>;
  EXPECT_FALSE(decode<Three>(hex("0B 00")).has_value());  // byte header 11
  EXPECT_TRUE(decode<Three>(hex("0A 00")).has_value());
  using Two16 = std::array<std::uint16_t, 2>;
  EXPECT_FALSE(decode<Two16>(hex("03 00 00 00 00")).has_value());  // 16-bit: above 2
  EXPECT_TRUE(decode<Two16>(hex("02 00 00")).has_value());
  EXPECT_FALSE(decode<std::uint32_t>(hex("05 00 00 00 00 00")).has_value());  // 32-bit: above 4
  EXPECT_FALSE(decode<std::uint64_t>(hex("07 00 00 00 00 00 00 00 00 00")).has_value());  // 64-bit: above 6
}

// Five base-3 digits end at 242 (every digit 2); a byte above holds a sixth digit and is refused
// wherever base 3 is read: byte columns plain and with an offset, the narrow bytes of an integer
// column, and three-variant enums.
TEST(Columns, RefusesBase3BytesAbove242) {
  struct Case {
    const char* name;
    std::function<Result<void>(std::span<const std::uint8_t>)> decode;
    const char* bytes;
  };
  const auto as = [](auto value) {
    return [](std::span<const std::uint8_t> b) -> Result<void> {
      BRENVIK_CHECK(decode<decltype(value)>(b));
      return {};
    };
  };
  const std::vector<Case> cases = {
      {"five u8", as(std::array<std::uint8_t, 5>{}), "08 F3"},
      {"five u8, byte 255", as(std::array<std::uint8_t, 5>{}), "08 FF"},
      {"six u8 from 10, second byte", as(std::array<std::uint8_t, 6>{}), "07 0A F2 F3"},
      {"six u32 in 8 bits", as(std::array<std::uint32_t, 6>{}), "04 08 00 F4"},
      {"five three-variant enums", as(std::array<ModKind, 5>{}), "F3"},
      {"seven three-variant enums, the last byte", as(std::array<PathEnd, 7>{}), "00 F3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = c.decode(hex(c.bytes));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().full().find("above 242, the largest of five base-3 digits"), std::string::npos)
        << refused.error().full();
  }
  // 242 itself is five digits 2.
  using Five = std::array<std::uint8_t, 5>;
  using Six = std::array<std::uint8_t, 6>;
  EXPECT_EQ(decode<Five>(hex("08 F2")).value(), (Five{2, 2, 2, 2, 2}));
  EXPECT_EQ(decode<Six>(hex("07 0A F2 02")).value(), (Six{12, 12, 12, 12, 12, 12}));
}

// The presence bits of options are counted over the n values only: high bits of the last byte
// that hold no value are ignored (F9 is 1, 0, 0 and five unused ones).
TEST(Columns, UnusedBitsOfTheLastByteAreIgnored) {
  using Options = std::array<std::optional<std::uint8_t>, 3>;
  EXPECT_EQ(decode<Options>(hex("F9 07")).value(), (Options{7, std::nullopt, std::nullopt}));
  using Bits = std::array<bool, 3>;
  EXPECT_EQ(decode<Bits>(hex("FA")).value(), (Bits{false, true, false}));
}

TEST(Columns, RefusesTruncationAndBadText) {
  // Every cut of a valid column is refused.
  const Bytes whole = encode(std::array<std::int32_t, 6>{100000, 100100, 100200, 100300, 100400, 100500});
  for (std::size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_FALSE((decode<std::array<std::int32_t, 6>>(std::span(whole).first(cut)).has_value())) << cut;
  EXPECT_FALSE(decode<std::string>(hex("02 C3")).has_value());              // text ends early
  EXPECT_FALSE(decode<std::string>(hex("02 C3 28")).has_value());           // not UTF-8
  using Two = std::array<std::string, 2>;
  EXPECT_TRUE(decode<Two>(hex("02 00 C3 A9")).has_value());                 // "é" then ""
  EXPECT_FALSE(decode<Two>(hex("01 01 C3 A9")).has_value());                // boundary inside "é"
  // Lengths whose sum overflows 64 bits.
  EXPECT_FALSE(decode<Two>(hex("FF FF 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF")).has_value());
}

// Long texts are looked at in words of eight bytes and a tail: a bad byte is found wherever it
// sits, and characters of several bytes still keep string boundaries out.
TEST(Columns, TextIsCheckedAtEveryByte) {
  const std::string ascii = "cast/ped_worker.bnt!";  // 20 bytes: two words and a tail of four
  ASSERT_EQ(decode<std::string>(encode(ascii)).value(), ascii);
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    std::string bad = ascii;
    bad[at] = '\xFF';  // never part of UTF-8
    EXPECT_FALSE(decode<std::string>(encode(bad)).has_value()) << at;
  }
  using Two = std::array<std::string, 2>;
  const Two accented{"cast/ped_caf\xC3\xA9", "taxi"};
  ASSERT_EQ(decode<Two>(encode(accented)).value(), accented);
  // The same bytes split inside the "é".
  Bytes split = encode(accented);
  ASSERT_EQ(split[0], 14);  // a plain byte column of the two lengths: 14 and 4
  split[0] = 13;
  split[1] = 5;
  EXPECT_FALSE(decode<Two>(split).has_value());
}

TEST(Columns, ListCapsRefuseBeforeAllocating) {
  // A list of 2^40 strings: the length costs nine bytes, the strings would cost terabytes.
  EXPECT_FALSE(decode<std::vector<std::string>>(hex("FF 00 00 00 00 00 00 01 00 00")).has_value());
  // 20000 empty strings fit in a few bytes of one-bit lengths, but exceed the list cap.
  Bytes many = hex("FF 04 20 4E");  // a length of 20000
  many.push_back(10);                // the strings' length column: all 0, one bit each
  many.insert(many.end(), 2500, 0);
  EXPECT_FALSE(decode<std::vector<std::string>>(many).has_value());
  // Below the cap the same packing decodes.
  Bytes some = hex("FF 04 10 27");  // 10000
  some.push_back(10);
  some.insert(some.end(), 1250, 0);
  const auto v = decode<std::vector<std::string>>(some);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->size(), 10000u);
}

// A value of every kind of column, for decoding packets of different sizes one after another.
struct Mixed {
  std::vector<std::string> names;
  std::optional<std::uint32_t> id;
  std::vector<std::int32_t> wide;   // 32-bit values stored in 32 bits
  std::vector<std::uint16_t> narrow;  // stored in 8 bits
  std::vector<float> speeds;
  std::vector<ModKind> kinds;
  std::vector<std::variant<std::uint16_t, std::string>> parts;
  std::vector<std::optional<std::string>> tags;
  std::array<bool, 3> flags{};
  bool operator==(const Mixed&) const = default;
};

// Arrays of every leaf type and of arrays, of one value and of many, alone and inside options.
struct Arrays {
  std::array<std::uint8_t, 1> one{};
  std::array<float, 3> floats{};
  std::array<std::uint64_t, 2> longs{};
  std::array<bool, 3> bits{};
  std::optional<std::array<std::uint16_t, 5>> maybe;
  std::array<std::array<std::int16_t, 2>, 2> nested{};
  bool operator==(const Arrays&) const = default;
};

}  // namespace

BRENVIK_WIRE_RECORD(Arrays, &Arrays::one, &Arrays::floats, &Arrays::longs, &Arrays::bits, &Arrays::maybe,
                    &Arrays::nested);
BRENVIK_WIRE_RECORD(Mixed, &Mixed::names, &Mixed::id, &Mixed::wide, &Mixed::narrow, &Mixed::speeds, &Mixed::kinds,
                    &Mixed::parts, &Mixed::tags, &Mixed::flags);

namespace {

// The decoder keeps its column buffers from one packet to the next: a shorter packet after a
// longer one, integer columns of the same size with other values, and a packet refused halfway
// through its columns must all leave nothing of an earlier packet in the next value.
TEST(Columns, EachPacketIsDecodedAfresh) {
  const Mixed longer{{"cast/a.bnt", "caf\xC3\xA9", "", "b"},
                     7u,
                     {100000, -200000, 300000},
                     {1, 2, 3, 4, 5},
                     {1.5f, -2.0f},
                     {ModKind::look, ModKind::world, ModKind::session, ModKind::look},
                     {std::uint16_t{9}, std::string("x"), std::uint16_t{70}, std::string("yz")},
                     {std::string("t1"), std::nullopt, std::string("t3")},
                     {true, true, false}};
  const Mixed shorter{{"c"},
                      std::nullopt,
                      {-5, 400000, 6},  // the same sizes as above, other values
                      {9, 8, 7, 6, 5},
                      {0.25f, 8.0f},
                      {ModKind::world},
                      {std::string("w")},
                      {std::nullopt},
                      {false, true, true}};
  const Mixed empty{};
  Bytes cut = encode(longer);
  cut.resize(cut.size() - 2);  // the first columns read, a later one ends early
  for (const Mixed* value : {&longer, &shorter, &longer, &empty, &longer, &shorter}) {
    const auto back = decode<Mixed>(encode(*value));
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(*back, *value);
    EXPECT_FALSE(decode<Mixed>(cut).has_value());
  }
}

// A column of no values has no bytes, whatever its type, nor has any column inside it: the
// decoder skips such columns unread, so any byte here would be taken for the next column.
TEST(Columns, ColumnsOfNoValuesHaveNoBytes) {
  const auto check = [&]<class T>(T) {
    ColumnsOut<T> none;
    Bytes written;
    none.write(written);
    EXPECT_TRUE(written.empty()) << to_hex(written);
    const Bytes next_column = hex("05 FF 81 00");  // what follows is left for the next column
    PacketReader in(next_column);
    ColumnsIn<T> columns;
    ASSERT_TRUE(columns.read(in, 0).has_value());
    EXPECT_EQ(in.remaining(), next_column.size());
  };
  check(std::uint8_t{});
  check(std::uint16_t{});
  check(std::int32_t{});
  check(std::uint64_t{});
  check(float{});
  check(bool{});
  check(std::string{});
  check(ModKind{});
  check(std::vector<std::uint32_t>{});
  check(std::optional<std::string>{});
  check(std::array<std::int16_t, 3>{});
  check(std::variant<std::uint16_t, std::string>{});
  check(Snapshot{});
  check(EntityDefinition{});
  check(ClientState{});
  check(Mixed{});
  check(Arrays{});
}

// Packets whose nested records are absent throughout (no description, no status), between
// packets that have them, decode to their values: nothing of the columns skipped as empty is
// seen, and nothing of an earlier packet stays in them.
TEST(Columns, AbsentRecordsBetweenPresentOnesDecodeAfresh) {
  test::Random r;
  for (int round = 0; round < 60; ++round) {
    Snapshot value = test::random_value<Snapshot>(r);
    if (round % 2 == 1) {
      for (SnapshotEntity& e : value.entities) e.definition.reset();
      for (EntityState& s : value.states) s.status.reset();
    }
    if (round % 3 == 2) value.entities.clear();
    const auto back = decode<Snapshot>(encode(value));
    ASSERT_TRUE(back) << round << " " << back.error().full();
    ASSERT_EQ(*back, value) << round;
  }
}

// The encoder keeps its column buffers from one packet to the next as well: every packet's bytes
// are those that a fresh encoder (on a new thread) writes for the value alone, whatever this
// thread encoded before.
TEST(Columns, EachPacketIsEncodedAfresh) {
  const Mixed longer{{"cast/a.bnt", "caf\xC3\xA9", "", "b"},
                     7u,
                     {100000, -200000, 300000},
                     {1, 2, 3, 4, 5},
                     {1.5f, -2.0f},
                     {ModKind::look, ModKind::world, ModKind::session, ModKind::look},
                     {std::uint16_t{9}, std::string("x"), std::uint16_t{70}, std::string("yz")},
                     {std::string("t1"), std::nullopt, std::string("t3")},
                     {true, true, false}};
  const Mixed shorter{{"c"}, std::nullopt, {-5}, {9}, {0.25f}, {ModKind::world}, {std::string("w")}, {std::nullopt},
                      {false, true, true}};
  const Mixed empty{};
  const auto fresh = [](const Mixed& value) {
    Bytes bytes;
    std::thread([&] { bytes = encode(value); }).join();
    return bytes;
  };
  const Bytes fresh_longer = fresh(longer), fresh_shorter = fresh(shorter), fresh_empty = fresh(empty);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(to_hex(encode(longer)), to_hex(fresh_longer));
    EXPECT_EQ(to_hex(encode(shorter)), to_hex(fresh_shorter));
    EXPECT_EQ(to_hex(encode(empty)), to_hex(fresh_empty));
  }
}

// Bit columns are packed eight values a step: the bytes equal those of the digit-by-digit packing
// of one-bit digits for counts on both sides of a byte's end, bits dense and sparse, and every
// pattern of one byte; a column is appended to what the packet holds already.
TEST(Columns, BitColumnsPackLikeOneBitDigits) {
  test::Random r;
  for (const std::size_t n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 200}) {
    for (int round = 0; round < 40; ++round) {
      std::vector<std::uint8_t> bits(n);
      for (auto& b : bits) b = r.chance(round % 2 == 0 ? 15 : 85) ? 1 : 0;
      Bytes packed = {0xAA}, plain = {0xAA};
      write_bit_column(packed, bits);
      pack_digits(plain, bits, kOneBit);
      ASSERT_EQ(to_hex(packed), to_hex(plain)) << n;
      PacketReader in(std::span<const std::uint8_t>(packed).subspan(1));
      BitColumn column;
      ASSERT_TRUE(read_bit_column(in, n, column).has_value());
      ASSERT_TRUE(in.at_end());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(column[i], bits[i] == 1) << n << " " << i;
    }
  }
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    std::vector<std::uint8_t> bits(8);
    for (std::size_t j = 0; j < 8; ++j) bits[j] = (pattern >> j) & 1;
    Bytes packed;
    write_bit_column(packed, bits);
    ASSERT_EQ(packed, Bytes{static_cast<std::uint8_t>(pattern)});
  }
}

// The presence bits are counted eight bytes a step with the bit-parallel count, then the last
// bytes and the used bits of a last part byte together: the count equals that of the values one
// by one, for counts on both sides of a byte's and a word's end, bits dense and sparse, and with
// the unused bits of the last byte set, which must not count.
TEST(Columns, BitCountEqualsValueCount) {
  test::Random r;
  for (const std::size_t n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 56, 63, 64, 65, 71, 72, 73, 127, 128, 129, 200}) {
    for (int round = 0; round < 40; ++round) {
      const unsigned percent = round % 4 == 0 ? 0 : round % 4 == 1 ? 100 : round % 4 == 2 ? 15 : 85;
      std::vector<std::uint8_t> bits(n);
      for (auto& b : bits) b = r.chance(percent) ? 1 : 0;
      Bytes packed;
      write_bit_column(packed, bits);
      if (n % 8 != 0) packed.back() = static_cast<std::uint8_t>(packed.back() | (0xFF << (n % 8)));
      BitColumn column;
      column.set_view(packed, n);
      const auto ones = static_cast<std::size_t>(std::count(bits.begin(), bits.end(), 1));
      ASSERT_EQ(column.count(), ones) << n << " " << percent;
    }
  }
}

// Presence bits are taken 64 at a time from any place: each bit of a word is the value at its place,
// and the bytes after the column (all ones here) never show in it.
TEST(Columns, BitWordsFromAnyPlaceAreTheValues) {
  test::Random r;
  for (const std::size_t n : {1, 7, 8, 9, 63, 64, 65, 71, 72, 73, 130, 200}) {
    std::vector<std::uint8_t> bits(n);
    for (auto& b : bits) b = r.chance(50) ? 1 : 0;
    Bytes packed;
    write_bit_column(packed, bits);
    const std::size_t bytes = packed.size();
    packed.resize(bytes + 16, 0xFF);
    BitColumn column;
    column.set_view(std::span(packed).first(bytes), n);
    for (std::size_t from = 0; from < n; ++from) {
      const std::uint64_t word = column.word(from);
      for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t at = from + k;  // the writer leaves the unused bits of its last byte 0
        const std::uint64_t expected = at < n ? bits[at] : 0;
        ASSERT_EQ((word >> k) & 1, expected) << n << " " << from << " " << k;
      }
    }
  }
}

// A bit column's last bytes after its whole words are loaded together, however many (0 to 7) they
// are: for every count up to three words and a part, the bits are packed like one-bit digits,
// counted like the values one by one (the unused bits of the last byte set), and each word from
// any place holds the values.
TEST(Columns, BitColumnsOfEveryLengthAreWhole) {
  test::Random r;
  for (std::size_t n = 0; n <= 200; ++n) {
    std::vector<std::uint8_t> bits(n);
    for (auto& b : bits) b = r.chance(n % 3 == 0 ? 85 : 40) ? 1 : 0;
    Bytes packed, plain;
    write_bit_column(packed, bits);
    pack_digits(plain, bits, kOneBit);
    ASSERT_EQ(to_hex(packed), to_hex(plain)) << n;
    Bytes dirty = packed;
    if (n % 8 != 0) dirty.back() = static_cast<std::uint8_t>(dirty.back() | (0xFF << (n % 8)));
    BitColumn column;
    column.set_view(dirty, n);
    ASSERT_EQ(column.count(), static_cast<std::size_t>(std::count(bits.begin(), bits.end(), 1))) << n;
    column.set_view(packed, n);
    for (std::size_t from = 0; from < n; ++from) {
      const std::uint64_t word = column.word(from);
      for (std::size_t k = 0; k < 64; ++k) {
        const std::uint64_t expected = from + k < n ? bits[from + k] : 0;
        ASSERT_EQ((word >> k) & 1, expected) << n << " " << from << " " << k;
      }
    }
  }
}

// Bytes whose last one lies just before a page that cannot be read, so that a reader looking even
// one byte past their end (a whole-word load at a column's end, a value read in place) stops the
// test, in any build.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::span<const std::uint8_t> bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    length_ = (bytes.size() + page - 1) / page * page + page;
    void* map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(map, MAP_FAILED);
    map_ = static_cast<std::uint8_t*>(map);
    std::uint8_t* const guard = map_ + length_ - page;
    EXPECT_EQ(mprotect(guard, page, PROT_NONE), 0);
    data_ = guard - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { munmap(map_, length_); }
  std::span<const std::uint8_t> view() const { return {data_, size_}; }

 private:
  std::uint8_t* map_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0, size_ = 0;
};

// Every cut of a packet (down to no bytes at all) ending where the readable memory ends decodes as
// the same bytes do elsewhere: the value, or the same refusal.
TEST(Columns, PacketsEndingAtUnreadableMemoryDecodeAlike) {
  test::Random r;
  const auto check = [&]<class T>(T, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const Bytes packet = encode(test::random_value<T>(r));
      for (std::size_t cut = 0; cut <= packet.size(); ++cut) {
        const std::span<const std::uint8_t> bytes = std::span(packet).first(cut);
        const auto elsewhere = decode<T>(bytes);
        const GuardedBytes guarded(bytes);
        const auto at_end = decode<T>(guarded.view());
        ASSERT_EQ(at_end.has_value(), elsewhere.has_value()) << cut << " " << to_hex(bytes);
        if (at_end) {
          ASSERT_TRUE(*at_end == *elsewhere) << cut;
        } else {
          ASSERT_EQ(at_end.error().full(), elsewhere.error().full()) << cut;
        }
      }
      ASSERT_TRUE(decode<T>(GuardedBytes(packet).view()).has_value()) << to_hex(packet);
    }
  };
  check(Snapshot{}, 6);
  check(ClientState{}, 20);
  check(ClientMessage{}, 20);
  check(ServerMessage{}, 20);
  check(std::vector<CachedManifestFile>{}, 6);
  check(EntityDefinition{}, 20);
}

// Leaf columns ending where the readable memory ends: bit columns of every length (their last one
// to seven bytes loaded together) are counted and walked, and integer columns read in place at
// their full width give their values.
TEST(Columns, LeafColumnsEndingAtUnreadableMemoryAreWhole) {
  test::Random r;
  for (std::size_t n = 0; n <= 80; ++n) {
    std::vector<std::uint8_t> bits(n);
    for (auto& b : bits) b = r.chance(50) ? 1 : 0;
    Bytes packed;
    write_bit_column(packed, bits);
    const GuardedBytes guarded(packed);
    PacketReader in(guarded.view());
    BitColumn column;
    ASSERT_TRUE(read_bit_column(in, n, column).has_value());
    ASSERT_EQ(column.count(), static_cast<std::size_t>(std::count(bits.begin(), bits.end(), 1))) << n;
    for (std::size_t from = 0; from < n; ++from) ASSERT_EQ(column.word(from) & 1, bits[from]) << n << " " << from;
  }
  const auto ints = [&]<class U>(U) {
    for (std::size_t n = 1; n <= 9; ++n) {
      std::vector<U> values(n);
      for (auto& v : values) v = test::random_value<U>(r);
      values[0] = std::numeric_limits<U>::max();  // the full width
      Bytes packet;
      write_int_column<U>(packet, values);
      const GuardedBytes guarded(packet);
      PacketReader in(guarded.view());
      ColumnsIn<U> column;
      ASSERT_TRUE(column.read(in, n).has_value());
      std::vector<U> back(n);
      column.take_n(back.data(), n);
      ASSERT_EQ(back, values) << n;
    }
  };
  ints(std::uint16_t{});
  ints(std::int16_t{});
  ints(std::uint32_t{});
  ints(std::int32_t{});
  ints(std::uint64_t{});
}

// Integer columns stored at their full width without a minimum are taken from the packet where
// they lie, at any alignment; narrower ones are unpacked. Either way the bytes given are those of
// the values, and a column taken one value at a time or n at a time gives the values.
TEST(Columns, FullWidthIntegerColumnsAreReadInPlace) {
  test::Random r;
  const auto ints = [&]<class U>(U) {
    for (const std::size_t n : {1, 2, 3, 7, 8, 9, 17, 64, 100}) {
      for (std::size_t shift = 0; shift < 8; ++shift) {
        for (const bool wide : {true, false}) {
          std::vector<U> values(n);
          for (auto& v : values) v = static_cast<U>(test::random_value<U>(r) % (wide ? 1000 : 200));
          if (wide) {  // the whole range of U, which only the full width holds
            const std::size_t at = r.below(n);
            values[at] = std::numeric_limits<U>::max();
            values[(at + 1) % n] = std::numeric_limits<U>::min();
          }
          Bytes packet(shift, 0xEE);
          write_int_column<U>(packet, values);
          // Header 0 is the full width without a minimum; a single 16-bit value has no header.
          const bool full = (sizeof(U) == 2 && n == 1) || packet[shift] == 0;
          if (wide && n > 1) {
            ASSERT_TRUE(full) << n;
          }
          PacketReader in(packet);
          ASSERT_TRUE(in.take(shift, "the bytes before").has_value());
          std::vector<U> owned;
          const auto bytes = read_int_column_bytes<U>(in, n, owned);
          ASSERT_TRUE(bytes.has_value()) << to_hex(packet);
          ASSERT_TRUE(in.at_end());
          const bool in_packet = *bytes >= packet.data() && *bytes < packet.data() + packet.size();
          EXPECT_EQ(in_packet, full) << n << " " << wide;
          std::vector<U> back(n);
          std::memcpy(back.data(), *bytes, n * sizeof(U));
          ASSERT_EQ(back, values) << n << " " << shift;

          const auto column = std::span<const std::uint8_t>(packet).subspan(shift);
          ColumnsIn<U> by_value, by_n;
          PacketReader a(column), b(column);
          ASSERT_TRUE(by_value.read(a, n).has_value());
          ASSERT_TRUE(by_n.read(b, n).has_value());
          std::vector<U> one_by_one(n), all_at_once(n);
          for (auto& v : one_by_one) v = by_value.take();
          by_n.take_n(all_at_once.data(), n);
          ASSERT_EQ(one_by_one, values);
          ASSERT_EQ(all_at_once, values);
        }
      }
    }
  };
  ints(std::uint16_t{});
  ints(std::int16_t{});
  ints(std::uint32_t{});
  ints(std::int32_t{});
  ints(std::uint64_t{});
}

// The range of a column is taken in blocks of 16 values and a rest: one high or low value at any
// place, in a block or in the rest, still makes the encoder pick a width and minimum that hold
// it, and the column reads back.
TEST(Columns, ColumnRangesSeeEveryValue) {
  const std::vector<std::size_t> counts = {1, 2, 3, 6, 15, 16, 17, 31, 32, 33, 48, 50};
  const auto ints = [&]<class U>(U usual, U odd) {
    for (const std::size_t n : counts) {
      for (std::size_t at = 0; at < n; ++at) {
        std::vector<U> values(n, usual);
        values[at] = odd;
        Bytes packet;
        write_int_column<U>(packet, values);
        PacketReader in(packet);
        std::vector<U> back;
        ASSERT_TRUE(read_int_column<U>(in, n, back).has_value()) << n << " " << at;
        ASSERT_TRUE(in.at_end());
        ASSERT_EQ(back, values) << n << " " << at;
      }
    }
  };
  ints(std::uint16_t{5}, std::uint16_t{60000});
  ints(std::uint16_t{60000}, std::uint16_t{5});
  ints(std::int16_t{100}, std::int16_t{-30000});
  ints(std::int16_t{-3}, std::int16_t{400});
  ints(std::uint32_t{70000}, std::uint32_t{4000000000u});
  ints(std::uint32_t{4000000000u}, std::uint32_t{70000});
  ints(std::int32_t{100000}, std::int32_t{-5});
  ints(std::int32_t{1000}, std::int32_t{1300});
  ints(std::uint64_t{1}, std::uint64_t{1} << 40);
  ints(std::uint64_t{1} << 40, std::uint64_t{3});
  for (const auto& [usual, odd] : {std::pair<std::uint8_t, std::uint8_t>{3, 200}, {200, 3}, {100, 101}, {0, 1}}) {
    for (const std::size_t n : counts) {
      for (std::size_t at = 0; at < n; ++at) {
        std::vector<std::uint8_t> values(n, usual);
        values[at] = odd;
        Bytes packet;
        write_byte_column(packet, values);
        PacketReader in(packet);
        ByteColumn column;
        ASSERT_TRUE(read_byte_column(in, n, column).has_value()) << n << " " << at;
        ASSERT_TRUE(in.at_end());
        ASSERT_EQ(std::vector<std::uint8_t>(column.data(), column.data() + column.size()), values) << n << " " << at;
      }
    }
  }
}

// What the decoder says of a packet: the whole error, or "accepted".
template <class T>
std::string refusal(std::span<const std::uint8_t> packet) {
  const auto back = decode<T>(packet);
  return back.has_value() ? "accepted" : back.error().full();
}

// A packet that ends early is refused with the place where it ends: before a header byte, or inside
// a run of bytes, with the bytes needed and left.
TEST(Columns, CutPacketsSayWhereTheyEnd) {
  using Bytes3 = std::array<std::uint8_t, 3>;
  using Ints3 = std::array<std::uint32_t, 3>;
  const struct {
    const char* bytes;
    std::string (*refusal)(std::span<const std::uint8_t>);
    const char* error;
  } cases[] = {
      {"", refusal<Bytes3>, "the packet ends before a byte column header"},
      {"00 01 02", refusal<Bytes3>, "the packet ends inside a byte column (3 bytes needed, 2 left)"},
      {"01", refusal<Bytes3>, "the packet ends before a byte column minimum"},
      {"01 07", refusal<Bytes3>, "the packet ends inside a byte column (2 bytes needed, 0 left)"},
      {"", refusal<Ints3>, "the packet ends before an integer column header"},
      {"03 01 02", refusal<Ints3>, "the packet ends inside an integer column minimum (4 bytes needed, 2 left)"},
      {"05 06", refusal<std::uint8_t>, "1 bytes left over after the last column"},
      {"", refusal<std::array<bool, 9>>, "the packet ends inside a bit column (2 bytes needed, 0 left)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.refusal(hex(c.bytes)), c.error) << c.bytes;
}

// Integer columns at their own width are copied as one block once their length is checked: every
// cut of one is refused with the error of a column that the packet ends inside.
TEST(Columns, TruncatedWholeWidthColumnsAreRefused) {
  std::array<std::int16_t, 17> shorts{};
  std::array<std::int32_t, 17> ints{};
  std::array<std::uint64_t, 17> longs{};
  for (std::size_t i = 0; i < 17; ++i) {
    shorts[i] = static_cast<std::int16_t>(-1000 * static_cast<int>(i) + 7);
    ints[i] = static_cast<std::int32_t>(i) * -100000 + 3;
    longs[i] = (std::uint64_t{1} << 40) * (i + 1);
  }
  const auto cuts = [](auto value) {
    using T = decltype(value);
    const Bytes whole = encode(value);
    ASSERT_EQ(whole[0], 0) << "stored at the full width";
    ASSERT_EQ(decode<T>(whole).value(), value);
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
      const auto refused = decode<T>(std::span(whole).first(cut));
      ASSERT_FALSE(refused.has_value()) << cut;
      EXPECT_NE(refused.error().full().find("the packet ends inside an integer column of 17 values"), std::string::npos)
          << refused.error().full();
    }
  };
  cuts(shorts);
  cuts(ints);
  cuts(longs);
}

// Lists of records, arrays and scalars are recorded and taken column by column. The plain walk, one
// value at a time, gives the same bytes and the same values, for random lists of record types
// with nested records, arrays, options, variants, strings, bits and floats.
TEST(Columns, ColumnWalkEqualsValueWalk) {
  test::Random r;
  const auto check = [&]<class R>(R) {
    // Counts on both sides of a byte and of a 64-bit word of presence bits first, then random ones.
    constexpr std::size_t kEdges[] = {0, 1, 7, 8, 9, 63, 64, 65, 129};
    for (std::size_t round = 0; round < 150; ++round) {
      const std::size_t n = round < std::size(kEdges) ? kEdges[round] : r.below(round % 3 == 0 ? 40 : 5);
      std::vector<R> items(n);
      for (auto& item : items) item = test::random_value<R>(r);
      ColumnsOut<R> by_value, by_column;
      for (const R& item : items) by_value.put(item);
      detail::put_each(by_column, n, [&](std::size_t i) -> const R& { return items[i]; });
      Bytes plain, columns;
      by_value.write(plain);
      by_column.write(columns);
      ASSERT_EQ(to_hex(columns), to_hex(plain)) << n;
      ColumnsIn<R> in_value, in_column;
      PacketReader a(plain), b(plain);
      ASSERT_TRUE(in_value.read(a, n).has_value());
      ASSERT_TRUE(in_column.read(b, n).has_value());
      std::vector<R> taken_by_value(n), taken_by_column(n);
      for (R& item : taken_by_value) item = in_value.take();
      detail::take_each(in_column, n, [&](std::size_t i) -> R& { return taken_by_column[i]; });
      ASSERT_EQ(taken_by_value, items);
      ASSERT_EQ(taken_by_column, items);
    }
  };
  check(EntityState{});
  check(SnapshotEntity{});
  check(EntityPath{});
  check(ClientState{});
  check(Mixed{});
  check(Arrays{});
}

// The encoder packs whole groups of digits with constant weights and a last group cut anywhere:
// in every mode, plain and above a minimum, columns of 3 to 20 values read back.
TEST(Columns, EveryPackingModeReadsBack) {
  test::Random r;
  for (const unsigned max : {1u, 2u, 3u, 5u, 15u, 255u}) {
    for (std::size_t n = 3; n <= 20; ++n) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::uint8_t> values(n);
        for (auto& v : values) v = static_cast<std::uint8_t>(r.below(max + 1));
        const std::size_t at = r.below(n);
        values[at] = static_cast<std::uint8_t>(max);  // the range is 0 to max
        values[(at + 1) % n] = 0;
        for (const bool lift : {false, true}) {
          // Lifted by 40, the values need plain bytes, or an offset form from six values on.
          const bool lifted_up = lift && max != 255;
          std::vector<std::uint8_t> lifted = values;
          if (lifted_up)
            for (auto& v : lifted) v = static_cast<std::uint8_t>(v + 40);
          Bytes packet;
          write_byte_column(packet, lifted);
          const int mode = densest_mode(static_cast<std::uint8_t>(max));
          const int header = !lifted_up ? 2 * mode : n >= 6 ? 2 * mode - 1 : 0;
          ASSERT_EQ(packet[0], header) << max << " " << n;
          PacketReader in(packet);
          ByteColumn column;
          ASSERT_TRUE(read_byte_column(in, n, column).has_value()) << to_hex(packet);
          ASSERT_TRUE(in.at_end());
          ASSERT_EQ(std::vector<std::uint8_t>(column.data(), column.data() + column.size()), lifted) << to_hex(packet);
        }
      }
    }
  }
}

}  // namespace
}  // namespace brenvik::net::protocol
