#include "brenvik/assets/big2/decode.hpp"

#include <algorithm>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "brenvik/core/rng.hpp"
#include "brenvik/testkit/address_space.hpp"
#include "brenvik/testkit/world/zstd.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using testkit::world::zstd_frame;
using Chain = std::vector<std::string>;

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Content that compresses but is not trivial: counting bytes with noise.
Bytes sample_content(std::size_t size, std::uint64_t seed = 7) {
  auto rng = core::XorShift64Star::seeded(seed);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i / 97 + (rng.next() % 4));
  return out;
}

TEST(DecodeIfZstd, ShortAndPlainInputsComeBackBorrowed) {
  const Bytes inputs[] = {{}, {0x28}, {0x28, 0xB5}, {0x28, 0xB5, 0x2F}, {0x28, 0xB5, 0x2F, 0xFE, 1, 2}, text_bytes("BIG2 body")};
  for (const auto& input : inputs) {
    auto decoded = decode_if_zstd(input);
    ASSERT_TRUE(decoded) << input.size();
    EXPECT_FALSE(decoded->is_owned());
    EXPECT_EQ(decoded->data(), input.data());
    EXPECT_EQ(decoded->size(), input.size());
  }
}

TEST(DecodeIfZstd, DecodesFramesWithAndWithoutDeclaredSize) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8191}, std::size_t{8193}, std::size_t{700000}}) {
    const Bytes content = sample_content(size);
    for (bool declared : {true, false}) {
      const Bytes frame = zstd_frame(content, 3, declared);
      auto decoded = decode_if_zstd(frame);
      ASSERT_TRUE(decoded) << decoded.error().full();
      EXPECT_TRUE(decoded->is_owned());
      EXPECT_TRUE(std::equal(content.begin(), content.end(), decoded->span().begin(), decoded->span().end()))
          << size << " declared " << declared;
    }
  }
}

TEST(DecodeIfZstd, ConcatenatedFramesDecodeToTheConcatenation) {
  const Bytes first = sample_content(20000, 1), second = text_bytes("second frame");
  Bytes input = zstd_frame(first);
  const Bytes tail = zstd_frame(second, 1, false);
  input.insert(input.end(), tail.begin(), tail.end());
  auto decoded = decode_if_zstd(input);
  ASSERT_TRUE(decoded) << decoded.error().full();
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(std::ranges::equal(decoded->span(), expected));
}

TEST(DecodeIfZstd, AFrameCutShortAnywhereIsIncomplete) {
  const Bytes frame = zstd_frame(sample_content(30000));
  for (std::size_t cut = 4; cut < frame.size(); cut += (cut < 64 ? 1 : 97)) {
    auto decoded = decode_if_zstd(std::span(frame).first(cut));
    ASSERT_FALSE(decoded) << cut;
    EXPECT_EQ(decoded.error().chain(), (Chain{"zstd", "incomplete frame"})) << cut;
  }
}

TEST(DecodeIfZstd, DamageGivesTheLibraryErrorName) {
  Bytes input = zstd_frame(text_bytes("a complete frame"));
  const Bytes garbage = text_bytes("not a frame at all");
  input.insert(input.end(), garbage.begin(), garbage.end());
  auto after = decode_if_zstd(input);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().chain(), (Chain{"zstd", ZSTD_getErrorString(ZSTD_error_prefix_unknown)}));

  // The reserved bit of the frame header descriptor set.
  Bytes corrupt = zstd_frame(sample_content(50000));
  corrupt[4] |= 0x08;
  auto damaged = decode_if_zstd(corrupt);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().chain().front(), "zstd");
  EXPECT_NE(damaged.error().root_cause(), "incomplete frame");
}

// A frame asking for a 256 MiB window (more than the decoder allows) over a raw block of "hello",
// with its content size declared or not: libzstd decodes a declared frame that fits the output in
// one pass, which does not look at the window, so both must be refused alike.
TEST(DecodeIfZstd, AFrameAskingForTooLargeAWindowIsRefusedWhetherDeclaredOrNot) {
  const Bytes magic = {0x28, 0xb5, 0x2f, 0xfd};
  const Bytes raw_hello = {0x29, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'};  // last block, raw, 5 bytes
  struct Case {
    const char* name;
    Bytes header;  // descriptor, window, content size
    std::uint8_t window;
  };
  const Case cases[] = {
      {"undeclared, 256 MiB", {0x00}, 0x90},
      {"declared, 256 MiB", {0x80}, 0x90},
      {"declared, 128 MiB", {0x80}, 0x88},  // the largest window allowed
  };
  for (const Case& c : cases) {
    Bytes frame = magic;
    frame.insert(frame.end(), c.header.begin(), c.header.end());
    frame.push_back(c.window);
    if (c.header[0] & 0x80) frame.insert(frame.end(), {5, 0, 0, 0});
    frame.insert(frame.end(), raw_hello.begin(), raw_hello.end());
    auto decoded = decode_if_zstd(frame);
    if (c.window == 0x88) {
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().full();
      EXPECT_EQ(Bytes(decoded->span().begin(), decoded->span().end()), text_bytes("hello")) << c.name;
    } else {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error().chain(), (Chain{"zstd", ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge)}))
          << c.name;
    }
  }
}

TEST(DecodeIfZstd, OutputIsCappedWhetherDeclaredOrNot) {
  const Bytes content(100000, 0);
  const std::string over = "decoded size over the limit of 65536 bytes";
  for (bool declared : {true, false}) {
    auto decoded = decode_if_zstd(zstd_frame(content, 3, declared), 65536);
    ASSERT_FALSE(decoded) << declared;
    EXPECT_EQ(decoded.error().chain(), (Chain{"zstd", over})) << declared;
    auto exact = decode_if_zstd(zstd_frame(content, 3, declared), content.size());
    ASSERT_TRUE(exact) << exact.error().full();
    EXPECT_EQ(exact->size(), content.size());
  }
  // The cap counts the output of all frames together.
  Bytes two = zstd_frame(Bytes(40000, 1));
  const Bytes second = zstd_frame(Bytes(40000, 2));
  two.insert(two.end(), second.begin(), second.end());
  auto both = decode_if_zstd(two, 65536);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().chain(), (Chain{"zstd", over}));
  EXPECT_EQ(max_decoded_bytes, std::size_t{256} << 20);
}

// A frame header that declares `declared` bytes of content (with a 128 KiB window), then blocks
// that each repeat one byte `block` times.
Bytes declaring_header(std::uint32_t declared, std::size_t rle_blocks = 0, std::uint32_t block = 0) {
  Bytes out{0x28, 0xB5, 0x2F, 0xFD, 0x80, 0x38};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(declared >> (8 * i)));
  for (std::size_t b = 0; b < rle_blocks; ++b) {
    const std::uint32_t header = (block << 3) | (1u << 1) | (b + 1 == rle_blocks ? 1u : 0u);  // RLE block
    out.insert(out.end(), {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                           static_cast<std::uint8_t>(header >> 16), static_cast<std::uint8_t>('x')});
  }
  return out;
}

TEST(DecodeIfZstd, ADeclaredSizeCostsNothingBeforeItsData) {
  // Ten bytes that declare 250 MiB: the decoder must fail on the missing data within a few MiB
  // of address space.
  const Bytes header = declaring_header(250u << 20);
  EXPECT_TRUE(testkit::holds_within_address_space(std::size_t{32} << 20, [&] {
    auto decoded = decode_if_zstd(header);
    return !decoded && decoded.error().root_cause() == "incomplete frame";
  }));
  // The same header in full memory fails the same way.
  auto decoded = decode_if_zstd(header);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().chain(), (Chain{"zstd", "incomplete frame"}));
}

TEST(DecodeIfZstd, AFrameDeclaringMoreThanTheCapIsRefusedBeforeItsData) {
  // Headers without their data: refused for the declared size before any block is read, the
  // missing data unseen; a size within the cap gets as far as the missing data.
  const std::string over = "decoded size over the limit of 65536 bytes";
  const struct {
    const char* what;
    Bytes frames;
    std::string reason;
  } cases[] = {
      {"one byte over the cap", declaring_header(65537), over},
      {"exactly the cap", declaring_header(65536), "incomplete frame"},
      // The second frame's size counts with what the first decoded.
      {"second frame", [] {
         Bytes two = zstd_frame(Bytes(40000, 1));
         const Bytes header = declaring_header(30000);
         two.insert(two.end(), header.begin(), header.end());
         return two;
       }(), over},
  };
  for (const auto& c : cases) {
    auto decoded = decode_if_zstd(c.frames, 65536);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().chain(), (Chain{"zstd", c.reason})) << c.what;
  }
}

TEST(DecodeIfZstd, OutputGrowsAcrossManyBlocksToTheDeclaredSize) {
  // 40 blocks of 100,000 repeated bytes: the buffer doubles several times on the way.
  const Bytes frame = declaring_header(4'000'000, 40, 100'000);
  auto decoded = decode_if_zstd(frame);
  ASSERT_TRUE(decoded) << decoded.error().full();
  ASSERT_EQ(decoded->size(), 4'000'000u);
  EXPECT_TRUE(std::ranges::all_of(decoded->span(), [](std::uint8_t b) { return b == 'x'; }));
  // Fewer bytes than declared is a damaged frame.
  EXPECT_FALSE(decode_if_zstd(declaring_header(4'000'001, 40, 100'000)));
}

TEST(DecodeIfZstd, ADeclaredSizeReservesInProportionToTheInput) {
  // 170 bytes that declare 250 MiB and hold 4,000,000 (41 blocks less the last): the buffer
  // follows the output (doubling to 4 MiB) instead of the declared size, and the missing rest
  // fails the frame.
  Bytes frame = declaring_header(250u << 20, 41, 100'000);
  frame.resize(frame.size() - 4);
  EXPECT_TRUE(testkit::holds_within_address_space(std::size_t{24} << 20, [&] {
    auto decoded = decode_if_zstd(frame);
    return !decoded && decoded.error().root_cause() == "incomplete frame";
  }));
}

// Failures of every kind the decoder reports, each left in the middle of a frame or after one.
struct FailingInput {
  const char* what;
  Bytes bytes;
  std::size_t cap;
};

std::vector<FailingInput> failing_inputs() {
  const Bytes frame = zstd_frame(sample_content(30000, 3));
  Bytes corrupt = zstd_frame(sample_content(50000, 4));
  corrupt[4] |= 0x08;
  Bytes trailing = zstd_frame(sample_content(9000, 5), 3, false);
  const Bytes garbage = text_bytes("not a frame at all");
  trailing.insert(trailing.end(), garbage.begin(), garbage.end());
  return {
      {"cut in a block", Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2)), 65536},
      {"cut before the checksum", Bytes(frame.begin(), frame.end() - 2), 65536},
      {"damaged header", corrupt, 65536},
      {"garbage after a frame", trailing, 65536},
      {"over the cap while decoding", zstd_frame(sample_content(100000, 6), 3, false), 20000},
      {"declared over the cap", declaring_header(65537), 65536},
  };
}

TEST(DecodeIfZstd, AFailedDecodeLeavesNothingForTheNextOnTheSameThread) {
  const Bytes content = sample_content(70000, 11);
  const Bytes tail = sample_content(5000, 12);
  for (const auto& bad : failing_inputs()) {
    for (bool declared : {true, false}) {
      ASSERT_FALSE(decode_if_zstd(bad.bytes, bad.cap)) << bad.what;
      Bytes good = zstd_frame(content, 3, declared);
      const Bytes second = zstd_frame(tail, 1, !declared);
      good.insert(good.end(), second.begin(), second.end());
      auto decoded = decode_if_zstd(good);
      ASSERT_TRUE(decoded) << bad.what << ": " << decoded.error().full();
      Bytes expected = content;
      expected.insert(expected.end(), tail.begin(), tail.end());
      EXPECT_TRUE(std::ranges::equal(decoded->span(), expected)) << bad.what << " declared " << declared;
    }
  }
}

TEST(DecodeIfZstd, ThreadsDecodeAtOnceEachWithItsOwnContext) {
  constexpr int threads = 4, rounds = 40;
  const auto failing = failing_inputs();
  std::vector<Bytes> contents, frames;
  for (int t = 0; t < threads; ++t) {
    contents.push_back(sample_content(40000 + 9000 * static_cast<std::size_t>(t), 100 + static_cast<std::uint64_t>(t)));
    frames.push_back(zstd_frame(contents.back(), 1 + t, t % 2 == 0));
  }
  std::vector<int> good(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        const auto& bad = failing[static_cast<std::size_t>(r + t) % failing.size()];
        if (decode_if_zstd(bad.bytes, bad.cap)) return;
        auto decoded = decode_if_zstd(frames[static_cast<std::size_t>(t)]);
        if (decoded && std::ranges::equal(decoded->span(), contents[static_cast<std::size_t>(t)])) ++good[static_cast<std::size_t>(t)];
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(good, std::vector<int>(threads, rounds));
}

TEST(DecodeIfZstd, TheLargestCapDoesNotWrapAround) {
  const Bytes content = sample_content(30000);
  for (bool declared : {true, false}) {
    auto decoded = decode_if_zstd(zstd_frame(content, 3, declared), SIZE_MAX);
    ASSERT_TRUE(decoded) << decoded.error().full();
    EXPECT_TRUE(std::ranges::equal(decoded->span(), content));
  }
}

}  // namespace
}  // namespace brenvik::assets
