// SLT banks and VAG headers built byte by byte: chunk walking, the end of the list, overruns,
// length checks, header fields and their errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "brenvik/mods/vag/slt.hpp"
#include "brenvik/testkit/sound/slt_writer.hpp"

namespace brenvik::mods {
namespace {

using testkit::Bytes;
using testkit::VagSpec;

std::string bank_error(const Bytes& bytes) {
  const auto bank = parse_slt_bank(bytes);
  return bank ? std::string("no error") : bank.error().full();
}

Bytes with_data(std::uint32_t declared, std::size_t present) {
  VagSpec spec;
  spec.data_size = declared;
  spec.data_bytes = present;
  return testkit::vag_sound(spec);
}

TEST(SltBank, WalksChunksToALengthOfZeroOrTheEnd) {
  // Magic and a length of 0; and the same with two bytes after it.
  Bytes empty = testkit::slt_bank({});
  ASSERT_EQ(empty.size(), 8u);
  EXPECT_TRUE(parse_slt_bank(empty)->empty());
  empty.push_back(1);
  empty.push_back(2);
  EXPECT_TRUE(parse_slt_bank(empty)->empty());

  // Three bytes after a complete chunk are not a length field.
  const std::vector<Bytes> chunks = {with_data(16, 16), with_data(32, 32)};
  Bytes bank = testkit::slt_bank(chunks, false);
  bank.insert(bank.end(), {9, 9, 9});
  const auto read = parse_slt_bank(bank);
  ASSERT_TRUE(read) << read.error().full();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].data.size(), 16u);
  EXPECT_EQ((*read)[1].data.size(), 32u);
  // The data refers to the bank's own bytes, right after each header.
  EXPECT_EQ((*read)[1].data.data(), bank.data() + 4 + 4 + 64 + 4 + 48);
  // Bytes after the end marker are not read.
  Bytes ended = testkit::slt_bank(chunks);
  ended.insert(ended.end(), {0xff, 0xff, 0xff, 0xff, 1});
  EXPECT_EQ(parse_slt_bank(ended)->size(), 2u);
}

TEST(SltBank, ChecksEveryChunkAgainstItsHeader) {
  // Magic and a length of 100 with nothing behind it.
  testkit::ByteWriter overrun;
  overrun.u32(kSltMagic).u32(100);
  EXPECT_EQ(bank_error(overrun.take()), "SLT chunk at 0x8 overruns");
  // A header that says 16 bytes in a chunk of 48 is cut to the chunk; in a chunk of 100 it is an error.
  const std::vector<Bytes> cut = {with_data(16, 0)};
  const auto read = parse_slt_bank(testkit::slt_bank(cut));
  ASSERT_TRUE(read);
  EXPECT_TRUE((*read)[0].data.empty());
  const std::vector<Bytes> long_chunk = {with_data(16, 52)};
  EXPECT_EQ(bank_error(testkit::slt_bank(long_chunk)), "SLT chunk length 100 != VAG length 64");
  // A chunk of 20 bytes cannot hold a header.
  const std::vector<Bytes> short_chunk = {Bytes(20, 0)};
  EXPECT_EQ(bank_error(testkit::slt_bank(short_chunk)), "SLT chunk at 0x8: VAG header truncated (20 bytes)");
  // One bad sound in the second chunk fails the whole bank.
  VagSpec slow;
  slow.sample_rate = 2000;
  const std::vector<Bytes> second_bad = {with_data(32, 32), testkit::vag_sound(slow)};
  EXPECT_EQ(bank_error(testkit::slt_bank(second_bad)), "SLT chunk at 0x5c: implausible VAG sample rate 2000");
}

TEST(SltBank, RefusesShortFilesAndOtherMagic) {
  EXPECT_EQ(bank_error(Bytes{0xd0, 0xba, 0xca, 0x0a, 0, 0, 0}), "SLT truncated");
  EXPECT_EQ(bank_error(testkit::hex("52494646 00000000")), "not an SLT (magic 0x46464952)");
}

TEST(SltBank, SizesAreComputedInSixtyFourBits) {
  // 48 plus a data size near 4 GiB would wrap in 32 bits and let the chunk length pass.
  const std::vector<Bytes> huge = {with_data(0xFFFFFFF0u, 4)};
  const auto read = parse_slt_bank(testkit::slt_bank(huge));
  ASSERT_TRUE(read) << read.error().full();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].header.data_size, 0xFFFFFFF0u);
  EXPECT_EQ((*read)[0].data.size(), 4u);
}

TEST(VagHeader, ReadsItsFieldsAndChecksThem) {
  VagSpec spec;
  spec.name = "sixteen-bytes-ok";
  spec.version = 3;
  spec.sample_rate = 4000;
  spec.data_size = 77;
  auto header = parse_vag_header(testkit::vag_sound(spec));
  ASSERT_TRUE(header) << header.error().full();
  EXPECT_EQ(header->name, "sixteen-bytes-ok");
  EXPECT_EQ(header->version, 3u);
  EXPECT_EQ(header->data_size, 77u);
  EXPECT_EQ(header->sample_rate, 4000u);
  EXPECT_TRUE(header->has_magic);

  spec.magic = false;
  spec.sample_rate = 96000;
  spec.name = std::string("ab\xff" "c\0def", 7);
  header = parse_vag_header(testkit::vag_sound(spec));
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->has_magic);
  EXPECT_EQ(header->name, "ab\xef\xbf\xbd" "c");

  struct Case {
    std::uint32_t rate;
    bool ok;
  };
  for (const Case& c : {Case{3999, false}, Case{4000, true}, Case{96000, true}, Case{96001, false}}) {
    spec.sample_rate = c.rate;
    header = parse_vag_header(testkit::vag_sound(spec));
    EXPECT_EQ(header.has_value(), c.ok) << c.rate;
    if (!c.ok) {
      EXPECT_EQ(header.error().full(), fmt::format("implausible VAG sample rate {}", c.rate));
    }
  }

  Bytes riff = testkit::vag_sound(VagSpec{});
  std::copy_n("RIFF", 4, riff.begin());
  EXPECT_EQ(parse_vag_header(riff).error().full(), "not a VAG (magic [52, 49, 46, 46])");
  EXPECT_EQ(parse_vag_header(Bytes(47, 0)).error().full(), "VAG header truncated (47 bytes)");
}

}  // namespace
}  // namespace brenvik::mods
