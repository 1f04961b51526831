// Publishing blobs into a folder, the map of served blobs and reading pieces of them.
#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/net/modsync/offer/hex.hpp"
#include "brenvik/net/modsync/offering/blobs.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::net::modsync {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const ServerKey> test_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(12);
  return std::make_shared<const ServerKey>(server_key_from_seed(seed));
}

Offering offering_with_key() {
  Offering offering;
  offering.key = test_key();
  return offering;
}

// Repeats the letters a to w every 23 bytes. Since 23 does not divide 32,768, a piece read from
// the wrong place shows: byte 32,768 is "q" (remainder 16), while byte 0 is "a".
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

Sha256 sha_of(std::string_view text) {
  return sha256_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Hashes two small mods in SetUp, so a test that edits or removes a source afterwards acts on an
// offering that still holds the old hashes. The content "same" lies in three files across both
// mods, to show that equal files share one blob.
class BlobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("cm/a/mod.ron", "(version: \"1\")");
    dir.write("cm/a/images/shared.png", "same");
    dir.write("cm/a/images/copy.png", "same");
    dir.write("cm/a/scripts/big.luau", pattern(40'000));
    dir.write("cm/b/mod.ron", "()");
    dir.write("cm/b/images/shared.png", "same");
    ASSERT_EQ(*build_offering(offering, dir / "cm", std::nullopt), 2u);
  }
  fs::path blobs() const { return dir / "pub/blobs"; }
  testkit::TempDir dir;
  Offering offering = offering_with_key();
};

TEST_F(BlobsTest, PublishingWritesEveryBlobOnceThenNothing) {
  const auto first = publish_blobs(offering, dir / "pub");
  ASSERT_TRUE(first.has_value()) << first.error().full();
  // Two manifests; files: mod.ron of each mod, "same" once, the big script.
  const std::uint64_t manifests = offering.mods[0].manifest_bytes->size() + offering.mods[1].manifest_bytes->size();
  // The file bytes are 14 for a's mod.ron, 2 for b's "()", 4 for "same" and 40,000 for the script.
  EXPECT_EQ(*first, (PublishedBlobs{6, manifests + 14 + 2 + 4 + 40'000}));
  std::vector<std::string> names;
  const auto listed = core::list_dir(blobs());
  ASSERT_TRUE(listed.has_value());
  for (const auto& entry : *listed) names.push_back(entry.name);
  EXPECT_EQ(names.size(), 6u);
  for (const auto& name : names) {
    // A blob is named by the 64 hex digits of its content's SHA-256. A listed temporary file would
    // fail here, as its leading dot and ".tmp" make 69 characters.
    EXPECT_EQ(name.size(), 64u) << name;
    EXPECT_EQ(hex32(sha256_of(*core::read_file(blobs() / name))), name);
  }
  EXPECT_TRUE(fs::exists(blobs() / hex32(offering.mods[0].offered.digest)));
  // The result counts what was written, not what is present, so a second run over complete blobs
  // reports zero.
  EXPECT_EQ(*publish_blobs(offering, dir / "pub"), (PublishedBlobs{0, 0}));
}

// Length alone decides whether an existing blob is kept: "stale!" has 6 bytes against the 4 of
// "same", while the 40,000 x's stay although their hash differs from the name.
TEST_F(BlobsTest, StaleBlobsOfTheWrongLengthAreReplaced) {
  const auto name = hex32(sha_of("same"));
  dir.write("pub/blobs/" + name, "stale!");  // wrong length: replaced
  const auto big = hex32(sha_of(pattern(40'000)));
  dir.write("pub/blobs/" + big, std::string(40'000, 'x'));  // right length: left alone
  ASSERT_TRUE(publish_blobs(offering, dir / "pub").has_value());
  EXPECT_EQ(*core::read_text_file(blobs() / name), "same");
  EXPECT_EQ(*core::read_text_file(blobs() / big), std::string(40'000, 'x'));
  EXPECT_FALSE(fs::exists(blobs() / ("." + name + ".tmp")));
}

TEST_F(BlobsTest, ASourceChangedAfterHashingFailsAndLeavesItsTemporaryFile) {
  // Keeps the length at 40,000 and changes only the last byte, from "c" to "!", so the change can
  // be noticed by the hash but not by the size.
  dir.write("cm/a/scripts/big.luau", pattern(39'999) + "!");
  const auto published = publish_blobs(offering, dir / "pub");
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().message(),
            (dir / "cm/a/scripts/big.luau").string() + ": changed since it was hashed; start again");
  const auto name = hex32(sha_of(pattern(40'000)));
  // The bytes go to the temporary name first and reach the blob's own name only after the hash
  // matches, so a failed run leaves nothing under that name.
  EXPECT_TRUE(fs::exists(blobs() / ("." + name + ".tmp")));
  EXPECT_FALSE(fs::exists(blobs() / name));
}

TEST_F(BlobsTest, AMissingSourceNamesIt) {
  fs::remove(dir / "cm/b/mod.ron");
  const auto published = publish_blobs(offering, dir / "pub");
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().message(), (dir / "cm/b/mod.ron").string());
}

TEST_F(BlobsTest, ABlobFolderThatCannotBeMadeNamesIt) {
  // A plain file named "pub" makes it impossible to create "pub/blobs" below it. The error names
  // the blob folder, not the file in the way.
  dir.write("pub", "a file");
  const auto published = publish_blobs(offering, dir / "pub");
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().message(), blobs().string());
}

TEST_F(BlobsTest, BlobMapOfTheServedMods) {
  // The map follows the served list and not the mods: with two mods but nothing served yet, it
  // stays empty.
  fill_blob_map(offering);
  EXPECT_TRUE(offering.blobs.empty());
  offering.served = {offering.mods[0].offered.digest, offering.mods[1].offered.digest};
  fill_blob_map(offering);
  // Two manifests, two mod.ron files, "same" once (three files share it), the big script.
  EXPECT_EQ(offering.blobs.size(), 6u);
  const auto& shared = offering.blobs.at(sha_of("same"));
  EXPECT_EQ(std::get<fs::path>(shared), dir / "cm/b/images/shared.png");  // the last file wins
  // A manifest has no file on disk, so its entry shares the bytes in memory, while a mod's file is
  // entered as a path.
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const protocol::Bytes>>(
      offering.blobs.at(offering.mods[1].offered.digest)));

  offering.served = {offering.mods[1].offered.digest};
  fill_blob_map(offering);
  // Refilling starts afresh, so a's entries are gone. What remains is b's manifest, its mod.ron
  // and its image.
  EXPECT_EQ(offering.blobs.size(), 3u);
  EXPECT_FALSE(offering.blobs.contains(offering.mods[0].offered.digest));
}

TEST_F(BlobsTest, ReadingPieces) {
  offering.served = {offering.mods[0].offered.digest};
  fill_blob_map(offering);
  const auto big = sha_of(pattern(40'000));
  // Asks for 32,768 bytes where only 40,000 - 32,768 = 7,232 are left. The piece is cut short
  // without an error, and total still gives the whole size.
  const auto tail = read_blob_chunk(offering, big, 32'768, 32'768);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->total, 40'000u);
  EXPECT_EQ(std::string(tail->bytes.begin(), tail->bytes.end()), pattern(40'000).substr(32'768));
  EXPECT_EQ(tail->bytes.size(), 7'232u);

  // A length of zero is a valid request that returns the blob's size and no bytes.
  const auto probe = read_blob_chunk(offering, big, 0, 0);
  ASSERT_TRUE(probe.has_value());
  EXPECT_TRUE(probe->bytes.empty());
  EXPECT_EQ(probe->total, 40'000u);
  // An offset at or past the end gives an empty piece, not a failure. The huge length also guards
  // the arithmetic: 40,000 + UINT64_MAX would wrap round to 39,999 in 64 bits.
  for (const std::uint64_t offset : {std::uint64_t{40'000}, std::uint64_t{1} << 40, UINT64_MAX}) {
    const auto past = read_blob_chunk(offering, big, offset, UINT64_MAX);
    ASSERT_TRUE(past.has_value());
    EXPECT_TRUE(past->bytes.empty());
    EXPECT_EQ(past->total, 40'000u);
  }

  const auto& manifest = *offering.mods[0].manifest_bytes;
  const auto head = read_blob_chunk(offering, offering.mods[0].offered.digest, 3, 5);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->total, manifest.size());
  EXPECT_EQ(head->bytes, protocol::Bytes(manifest.begin() + 3, manifest.begin() + 8));
  const auto rest = read_blob_chunk(offering, offering.mods[0].offered.digest, 3, UINT64_MAX);
  EXPECT_EQ(rest->bytes.size(), manifest.size() - 3);
  EXPECT_TRUE(read_blob_chunk(offering, offering.mods[0].offered.digest, UINT64_MAX, UINT64_MAX)->bytes.empty());

  Sha256 unknown{};
  unknown.fill(0xEE);
  EXPECT_FALSE(read_blob_chunk(offering, unknown, 0, 0).has_value());
  // The mod that no one serves.
  EXPECT_FALSE(read_blob_chunk(offering, offering.mods[1].offered.digest, 0, 0).has_value());
  // A source deleted after start-up reads as not served.
  fs::remove(dir / "cm/a/scripts/big.luau");
  EXPECT_FALSE(read_blob_chunk(offering, big, 0, 32'768).has_value());
}

TEST(BlobsEmpty, NothingServedReadsAsNotServed) {
  Offering offering;
  Sha256 any{};
  EXPECT_FALSE(read_blob_chunk(offering, any, 0, 0).has_value());
}

}  // namespace
}  // namespace brenvik::net::modsync
