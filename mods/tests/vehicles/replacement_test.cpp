/*
 * Checks how original images are stored as PNG files that a user may edit, each beside a `.source`
 * file holding the fingerprint of the image it came from. A write first claims the stem in the
 * sink, then uses the recorded fingerprint, or failing that the stored pixels, to choose between
 * keeping the PNG and replacing it. Replacement goes through a temporary file and a rename. Since
 * a sink handles a stem once, tests that write the same stem twice in earnest need a second sink.
 */
#include "brenvik/mods/vehicles/replacement.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <fstream>

#include "brenvik/assets/model_gltf/png.hpp"
#include "brenvik/core/files.hpp"
#include "brenvik/testkit/address_space.hpp"
#include "brenvik/testkit/hostile_files.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "vehicles/png_decode.hpp"

namespace brenvik::mods {
namespace {

// The casts wrap at 256, so pixel 100 is (100, 44, 14, 255): 300 - 256 leaves 44 for green.
assets::RgbaImage gradient(std::uint32_t width, std::uint32_t height) {
  assets::RgbaImage image{.pixels = {}, .width = width, .height = height};
  for (std::uint32_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {std::uint8_t(i), std::uint8_t(i * 3), std::uint8_t(i / 7), 255});
  return image;
}

class Replacement : public ::testing::Test {
 protected:
  std::string read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& name, std::string_view text) const { dir.write(name, text); }
  std::string png_of(const assets::RgbaImage& image) const {
    auto bytes = assets::encode_png_rgba(image);
    return std::string(bytes->begin(), bytes->end());
  }
  // Decodes a stored PNG so that tests compare pixels, not compressed bytes. On failure it records
  // the error and returns an empty image, because a fatal gtest assertion cannot be used in a
  // function that returns a value.
  assets::RgbaImage stored(const std::string& name) const {
    const std::string bytes = read(name);
    auto image = vehicles_detail::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(image) << name;
    return image ? *image : assets::RgbaImage{};
  }

  testkit::TempDir dir;
  // Members are initialised in the order they are declared: the sink needs `dir` to exist, and
  // `fingerprint` below needs `image`.
  ReplacementSink sink{dir.path()};
  const ReplacementName name{0x1f, 0, 0x8a4};
  const assets::RgbaImage image = gradient(12, 10);
  const std::string fingerprint = image_fingerprint(image);
};

TEST_F(Replacement, Stems) {
  // A second number of 0 drops its part along with the dash. The last number is padded to eight
  // hex digits, the first is not padded.
  EXPECT_EQ(replacement_stem({0x1f, 0, 0x8a4}), "1f-000008a4");
  EXPECT_EQ(replacement_stem({0x1f, 0xabc, 0x8a4}), "1f-abc-000008a4");
  EXPECT_EQ(replacement_stem({0xffffffffffffffff, 1, 0xdeadbeef}), "ffffffffffffffff-1-deadbeef");
}

TEST_F(Replacement, FingerprintHashesSidesAndPixels) {
  // Width 12 and height 10 as little-endian 32-bit numbers, then the pixels: 8 + 480 bytes are
  // hashed. The sides are included so that equal pixel bytes in another shape hash differently.
  std::vector<std::uint8_t> stream = {12, 0, 0, 0, 10, 0, 0, 0};
  stream.insert(stream.end(), image.pixels.begin(), image.pixels.end());
  EXPECT_EQ(fingerprint, fmt::format("{:016x}", XXH3_64bits(stream.data(), stream.size())));
  EXPECT_EQ(fingerprint.size(), 16u);
}

TEST_F(Replacement, WritesPngAndSource) {
  ASSERT_TRUE(write_replacement_image(sink, name, image));
  EXPECT_EQ(stored("1f-000008a4.png"), image);
  EXPECT_EQ(read("1f-000008a4.source"), fingerprint);
  EXPECT_FALSE(std::filesystem::exists(dir / "1f-000008a4.tmp.png"));
}

TEST_F(Replacement, AClaimedStemIsNotTouchedAgain) {
  ASSERT_TRUE(sink.claim("1f-000008a4"));
  // Success here means there was nothing to do, not that a file was written.
  ASSERT_TRUE(write_replacement_image(sink, name, image));
  EXPECT_FALSE(std::filesystem::exists(dir / "1f-000008a4.png"));
}

TEST_F(Replacement, MatchingSourceKeepsAnEditedPng) {
  // This text is no PNG, so only the matching `.source` can be what keeps it.
  write("1f-000008a4.png", "edited by hand");
  write("1f-000008a4.source", fingerprint);
  ASSERT_TRUE(write_replacement_image(sink, name, image));
  EXPECT_EQ(read("1f-000008a4.png"), "edited by hand");
}

TEST_F(Replacement, WithoutSourceThePixelsDecide) {
  write("1f-000008a4.png", png_of(image));
  ASSERT_TRUE(write_replacement_image(sink, name, image));
  EXPECT_EQ(read("1f-000008a4.source"), fingerprint);  // kept, and vouched for

  // The first sink has already claimed this stem and would skip the second write.
  ReplacementSink next(dir.path());
  assets::RgbaImage changed = image;
  // Byte 5 is the green of pixel 1, which goes from 3 to 2: one bit is enough to count as another
  // image.
  changed.pixels[5] ^= 1;
  // With the recorded fingerprint gone, the decision falls to the pixels again.
  std::filesystem::remove(dir / "1f-000008a4.source");
  ASSERT_TRUE(write_replacement_image(next, name, changed));
  EXPECT_EQ(stored("1f-000008a4.png"), changed);
  EXPECT_EQ(read("1f-000008a4.source"), image_fingerprint(changed));
}

TEST_F(Replacement, ASourceOfOtherTextMeansANewPng) {
  std::string upper = fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The comparison is exact: a trailing newline, upper-case digits or a shorter text each count as
  // a mismatch.
  for (const std::string& source : {fingerprint + "\n", upper, std::string("0123")}) {
    if (source == fingerprint) continue;  // a fingerprint of digits only has no upper case
    ReplacementSink fresh(dir.path());
    write("1f-000008a4.png", "old");
    write("1f-000008a4.source", source);
    ASSERT_TRUE(write_replacement_image(fresh, name, image));
    EXPECT_EQ(stored("1f-000008a4.png"), image) << source;
    EXPECT_EQ(read("1f-000008a4.source"), fingerprint);
  }
}

TEST_F(Replacement, ASourceThatIsNotTextFallsBackToThePixels) {
  write("1f-000008a4.png", png_of(image));
  // These two bytes are not valid UTF-8, so they count as no fingerprint at all, unlike readable
  // text that differs.
  write("1f-000008a4.source", "\xff\xfe");
  ASSERT_TRUE(write_replacement_image(sink, name, image));
  EXPECT_EQ(read("1f-000008a4.source"), "\xff\xfe");  // the PNG matched; the file is left alone
}

// A stored PNG whose header claims huge sides is not decoded (it cannot be ours): it is replaced.
TEST_F(Replacement, AStoredPngClaimingHugeSidesIsReplacedUndecoded) {
  std::string png = png_of(image);
  const std::size_t width_at = 16;  // the IHDR chunk's width, after the signature and chunk header
  // PNG stores the sides big-endian, so 00 10 00 00 is 1,048,576. At four bytes a pixel, a square
  // of that side would need 4 TiB.
  png[width_at] = 0x00, png[width_at + 1] = 0x10, png[width_at + 2] = 0x00, png[width_at + 3] = 0x00;
  png[width_at + 4] = 0x00, png[width_at + 5] = 0x10, png[width_at + 6] = 0x00, png[width_at + 7] = 0x00;
  write("1f-000008a4.png", png);
  ASSERT_TRUE(write_replacement_image(sink, name, image));
  EXPECT_EQ(stored("1f-000008a4.png"), image);
  const std::string bytes = png;
  EXPECT_FALSE(vehicles_detail::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// A stored PNG larger than any model's files is refused from its size, with nothing of it held
// (the child may map 20 MiB more than the test), and replaced.
TEST_F(Replacement, AStoredSparseGigabyteIsReplacedUnread) {
  // One gigabyte in length but sparse, so the test does not fill the disk.
  testkit::write_sparse_file(dir / "1f-000008a4.png", std::uint64_t{1} << 30);
  EXPECT_TRUE(testkit::holds_within_address_space(std::size_t{20} << 20, [&] {
    return write_replacement_image(sink, name, image).has_value();
  }));
  // The claim made in the child does not reach this sink, so the stem is still free here.
  ASSERT_TRUE(write_replacement_image(sink, name, image));
  EXPECT_EQ(stored("1f-000008a4.png"), image);
  EXPECT_EQ(read("1f-000008a4.source"), fingerprint);
}

TEST_F(Replacement, AShortPixelBufferWritesNothing) {
  assets::RgbaImage short_image = image;
  // 12 x 10 pixels need 480 bytes and this leaves 479. The size is checked before the folder is
  // touched, so not even a temporary file appears.
  short_image.pixels.pop_back();
  auto written = write_replacement_image(sink, name, short_image);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "image size");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The old fingerprint goes before the new image is renamed into place: when the rename fails, no
// `.source` is left to vouch for what the PNG path holds.
TEST_F(Replacement, OldSourceIsRemovedBeforeTheRename) {
  // A file cannot be renamed over a directory, so this step fails after the temporary file has
  // been written.
  std::filesystem::create_directories(dir / "1f-000008a4.png" / "blocker");  // the rename cannot replace it
  write("1f-000008a4.source", "0000000000000000");
  auto written = write_replacement_image(sink, name, image);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), (dir / "1f-000008a4.png").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "1f-000008a4.source"));
  EXPECT_EQ(stored("1f-000008a4.tmp.png"), image);  // the new image waits under its temporary name
}

TEST_F(Replacement, AFailedTemporaryWriteNamesItsPath) {
  // A directory at the temporary path makes opening it for writing fail, before the final name is
  // involved.
  std::filesystem::create_directories(dir / "1f-000008a4.tmp.png");
  auto written = write_replacement_image(sink, name, image);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), (dir / "1f-000008a4.tmp.png").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "1f-000008a4.png"));
}

TEST_F(Replacement, FittedTexturesOnlyWriteImagesWhenResized) {
  // Both sides are already powers of two within the limits, so the texture keeps every pixel and
  // needs no replacement image.
  auto kept = encode_vehicle_texture(sink, gradient(128, 64));
  ASSERT_TRUE(kept) << kept.error().full();
  EXPECT_TRUE(sink.claimed().empty());
  auto shrunk = encode_vehicle_texture(sink, gradient(300, 200));
  ASSERT_TRUE(shrunk) << shrunk.error().full();
  ASSERT_EQ(sink.claimed().size(), 1u);
  // The stem depends on the encoded texture, so it is taken from the sink instead of being spelled
  // out.
  const std::string stem = *sink.claimed().begin();
  EXPECT_EQ(std::count(stem.begin(), stem.end(), '-'), 1) << stem;  // true colour: no palette hash
  // The stored image has the full 300 x 200 pixels, not the reduced size of the texture.
  EXPECT_EQ(stored(stem + ".png"), gradient(300, 200));
}

}  // namespace
}  // namespace brenvik::mods
