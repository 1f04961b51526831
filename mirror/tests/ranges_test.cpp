// Single byte ranges, asked for over the wire.

#include <tuple>

#include <gtest/gtest.h>

#include "brenvik/mirror/lib/http.hpp"
#include "harness.hpp"

namespace brenvik::mirror::test {
namespace {

// One row of the table below: the Range field to send and the answer it must bring. start and
// count name the slice of the blob that the body must equal, and count is also the expected
// content-length, which is why the 416 rows hold 0 there.
struct RangeCase {
  const char* range;  // nullptr: no range field
  int status;
  const char* content_range;  // nullptr: none
  std::size_t start, count;
};

// A blob of 1,000 bytes.
const RangeCase range_table[] = {
    {nullptr, 200, nullptr, 0, 1000},
    {"bytes=0-499", 206, "bytes 0-499/1000", 0, 500},
    {"bytes=500-", 206, "bytes 500-999/1000", 500, 500},
    {"bytes=-200", 206, "bytes 800-999/1000", 800, 200},
    {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
    {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
    {"  bytes= 10 - 20  ", 206, "bytes 10-20/1000", 10, 11},
    {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
    {"bytes=1000-", 416, "bytes */1000", 0, 0},
    {"bytes=-0", 416, "bytes */1000", 0, 0},
    {"bytes=500-100", 200, nullptr, 0, 1000},
    {"bytes=0-1,5-9", 200, nullptr, 0, 1000},
    {"Bytes=0-9", 200, nullptr, 0, 1000},
    {"bytes=-", 200, nullptr, 0, 1000},
    {"bytes=1-2-3", 200, nullptr, 0, 1000},
    {"bytes=+5-9", 200, nullptr, 0, 1000},
    {"bytes=5", 200, nullptr, 0, 1000},
    {"bytes=18446744073709551616-", 200, nullptr, 0, 1000},
    {"bytes=0-18446744073709551615", 206, "bytes 0-999/1000", 0, 1000},
    {"items=0-9", 200, nullptr, 0, 1000},
};

// Seven has no common factor with 26, so the 26 letters of a block all differ, and i / 26 shifts
// each next block by one letter. Index 0 gives 'a', index 1 'h' and index 26 'b', so a slice that
// starts one byte off never matches.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}

TEST(MirrorRanges, TableOverTheWire) {
  TestMirror mirror;
  const std::string contents = pattern(1000);
  const std::string name = mirror.add_blob(1, contents);
  // One connection carries the whole table, so each answer, a 416 too, must leave it open and in
  // step for the next row.
  RawClient client(mirror.port());
  for (const auto& c : range_table) {
    // A null range sends no field at all. The text of the other rows goes out unchanged, blanks
    // included.
    const std::string field = c.range ? fmt::format("Range: {}\r\n", c.range) : "";
    ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\n" + field + "\r\n"));
    auto response = client.read_response();
    const char* label = c.range ? c.range : "(none)";
    ASSERT_TRUE(response) << label;
    EXPECT_EQ(response->status, c.status) << label;
    // nullopt demands that the field is absent, so a 200 answer must not carry a content-range.
    EXPECT_EQ(response->field("content-range"), c.content_range ? std::optional<std::string>(c.content_range)
                                                                 : std::nullopt)
        << label;
    if (c.status != 416) {
      EXPECT_EQ(response->body, contents.substr(c.start, c.count)) << label;
    }
    EXPECT_EQ(response->field("content-length"), std::to_string(c.count)) << label;
  }
}

// No range can be met in a blob of 0 bytes: there is no byte 0 to start from and no last byte for
// a suffix to end on. A malformed range is still ignored and gives the whole, empty blob with
// status 200.
TEST(MirrorRanges, AnEmptyBlobIsWholeOrUnsatisfiable) {
  TestMirror mirror;
  const std::string name = mirror.add_blob(2, "");
  RawClient client(mirror.port());
  const std::pair<const char*, int> cases[] = {
      {"", 200}, {"Range: bytes=0-\r\n", 416}, {"Range: bytes=-5\r\n", 416}, {"Range: bytes=x-\r\n", 200}};
  for (const auto& [field, status] : cases) {
    ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\n" + field + "\r\n"));
    auto response = client.read_response();
    ASSERT_TRUE(response) << field;
    EXPECT_EQ(response->status, status) << field;
    EXPECT_EQ(response->field("content-length"), "0") << field;
    if (status == 416) {
      EXPECT_EQ(response->field("content-range"), "bytes */0") << field;
    }
  }
}

TEST(MirrorRanges, BodiesLongerThanOnePieceArriveWhole) {
  TestMirror mirror;
  const std::string contents = pattern(100'003);
  const std::string name = mirror.add_blob(3, contents);
  // A temporary file of a publisher in the middle of a copy is never a blob path.
  mirror.add_blob(4, "");
  // The file really exists under the temporary name, so the 404 at the end comes from the form of
  // the path and not from a missing file.
  std::filesystem::rename(mirror.blobs_dir() / blob_name(4), mirror.blobs_dir() / ("." + name + ".tmp"));
  RawClient client(mirror.port());
  // Both ends of a range count: 5000-70000 is 70,000 - 5,000 + 1 = 65,001 bytes. The suffix of
  // 30,000 starts at 100,003 - 30,000 = 70,003.
  const std::tuple<const char*, std::size_t, std::size_t> cases[] = {
      {"", 0, 100'003}, {"Range: bytes=5000-70000\r\n", 5000, 65'001}, {"Range: bytes=-30000\r\n", 70'003, 30'000},
      {"Range: bytes=8191-8192\r\n", 8191, 2}};
  for (const auto& [field, start, count] : cases) {
    ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\n" + field + "\r\n"));
    auto response = client.read_response();
    ASSERT_TRUE(response) << field;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of up to 100,003
    // bytes.
    EXPECT_TRUE(response->body == contents.substr(start, count)) << field;
  }
  ASSERT_TRUE(client.send("GET /blobs/." + name + ".tmp HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.read_response()->status, 404);
}

// Calls the parser directly, since only the length matters and no blob of 2^40 bytes has to exist.
// Positions here need more than 32 bits, so a narrower type anywhere in the sums would show.
TEST(MirrorRanges, ParserAgreesOnLargeLengths) {
  const std::uint64_t huge = std::uint64_t{1} << 40;
  const ByteSpan suffix = parse_byte_range(std::string("bytes=-10"), huge);
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(suffix.start, huge - 10);
  EXPECT_EQ(suffix.count, 10u);
  const ByteSpan open = parse_byte_range(std::string("bytes=5-"), huge);
  EXPECT_EQ(open.count, huge - 5);
}

}  // namespace
}  // namespace brenvik::mirror::test
