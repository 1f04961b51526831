// Texture dictionaries: their structure, data lengths and the decoding of each format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brenvik/gta5/texture/dictionary.hpp"
#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/gta5/texture_dictionary.hpp"

namespace brenvik::gta5 {
namespace {

using testkit::Bytes;
namespace tk = testkit::gta5;
using namespace texture_format;

tk::TextureSpec spec(std::string name, std::uint16_t w, std::uint16_t h, std::uint32_t format, Bytes data,
                     std::uint8_t mips = 1, std::uint16_t stride = 0) {
  tk::TextureSpec t;
  t.name = std::move(name);
  t.width = w;
  t.height = h;
  t.format = format;
  t.data = std::move(data);
  t.mip_count = mips;
  t.stride = stride;
  return t;
}

TextureDictionary read(const tk::DictionarySpec& d) {
  auto dictionary = read_texture_dictionary(tk::texture_dictionary_file(d));
  EXPECT_TRUE(dictionary) << dictionary.error().full();
  return dictionary.value_or(TextureDictionary{});
}

GtaTexture texture(std::uint16_t w, std::uint16_t h, std::uint32_t format, Bytes data, std::uint8_t mips = 1) {
  GtaTexture t;
  t.name = "t";
  t.width = w;
  t.height = h;
  t.format = format;
  t.mip_count = mips;
  t.data = std::move(data);
  return t;
}

std::vector<int> texel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = &image.pixels[(y * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(TextureDictionary, HandWrittenStructure) {
  // The system segment laid out by hand: dictionary at 0, hashes at 0x40, pointers at 0x50,
  // texture at 0x60, its name at 0xE0; one 2 x 1 A8R8G8B8 level in the graphics segment.
  testkit::ByteWriter sys;
  sys.zeros(0x20).u64(0x50000040).u16(1).zeros(6).u64(0x50000050).u16(1).zeros(6);
  sys.u32(0xA1B2C3D4).zeros(12).u64(0x50000060).zeros(8);
  sys.zeros(0x28).u64(0x500000E0).zeros(0x20).u16(2).u16(1).zeros(2).u16(8).u32(21).zeros(1).u8(1).zeros(0x12);
  sys.u64(0x60000000).zeros(8);
  sys.raw("wheel").u8(0);
  ASSERT_EQ(sys.size(), 0xE6u);
  Bytes body = sys.bytes();
  body.resize(512, 0);
  for (std::uint8_t b : {10, 20, 30, 40, 50, 60, 70, 80}) body.push_back(b);
  // Flags: one 512-byte system page and one graphics page; one stored deflate block.
  testkit::ByteWriter file;
  file.raw("RSC7").u32(13).u32(0x08000000).u32(0x08000000);
  const auto n = static_cast<std::uint16_t>(body.size());
  file.u8(1).u16(n).u16(static_cast<std::uint16_t>(~n)).raw(body);

  const auto dictionary = read_texture_dictionary(file.bytes());
  ASSERT_TRUE(dictionary) << dictionary.error().full();
  ASSERT_EQ(dictionary->size(), 1u);
  const GtaTexture& t = (*dictionary)[0];
  EXPECT_EQ(t.name_hash, 0xA1B2C3D4u);
  EXPECT_EQ(t.name, "wheel");
  EXPECT_EQ(t.width, 2);
  EXPECT_EQ(t.height, 1);
  EXPECT_EQ(t.format, 21u);
  ASSERT_EQ(t.data.size(), 8u);
  const auto image = decode_ytd_texture(t, 0);
  ASSERT_TRUE(image);
  EXPECT_EQ(texel(*image, 0, 0), (std::vector<int>{30, 20, 10, 40}));
  EXPECT_EQ(texel(*image, 1, 0), (std::vector<int>{70, 60, 50, 80}));
}

TEST(TextureDictionary, VersionAndPairing) {
  tk::DictionarySpec d;
  d.textures = {spec("a", 4, 4, kDxt1, Bytes(8, 0)), spec("b", 4, 4, kDxt1, Bytes(8, 0))};
  d.hashes = {1, 2, 3};
  const auto wrong = read_texture_dictionary(tk::texture_dictionary_file(d, 12));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().full(), "texture dictionary version 12 (only GTA V's legacy 13 is read)");

  const auto two = read(d);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].name, "b");
  EXPECT_EQ(two[1].name_hash, 2u);

  d.textures[1].reset();
  EXPECT_EQ(read(d).size(), 1u);
  d.hashes.clear();
  EXPECT_TRUE(read(d).empty());
}

TEST(TextureDictionary, DataLengthFromStrideOrFormat) {
  // 8 x 8 DXT1 with two levels: F = 32 + 8 = 40 bytes; the stride 16 gives S = 128 + 32 = 160.
  tk::DictionarySpec d;
  d.textures = {spec("s", 8, 8, kDxt1, Bytes(200, 1), 2, 16)};
  d.hashes = {7};
  EXPECT_EQ(read(d)[0].data.size(), 160u);
  // With a stride of 2, S = 16 + 4 = 20 and F = 40 wins.
  d.textures = {spec("f", 8, 8, kDxt1, Bytes(200, 1), 2, 2)};
  EXPECT_EQ(read(d)[0].data.size(), 40u);
  // An unknown format takes S; no mip levels give empty data.
  d.textures = {spec("u", 8, 8, 0x32545844, Bytes(200, 1), 2, 2)};
  EXPECT_EQ(read(d)[0].data.size(), 20u);
  d.textures = {spec("z", 8, 8, kDxt1, Bytes(200, 1), 0, 16)};
  EXPECT_TRUE(read(d)[0].data.empty());
  // A null data pointer gives empty data.
  auto none = spec("n", 4, 4, kDxt1, {});
  none.null_data = true;
  d.textures = {none};
  EXPECT_TRUE(read(d)[0].data.empty());
}

TEST(TextureDictionary, DataAtTheSegmentEnd) {
  // A 32 x 32 DXT1 texture 208 bytes into a 512-byte graphics segment: F (512 bytes) runs past
  // its end, S (stride 8 x 32 rows = 256 bytes) fits, so the S bytes are read.
  tk::ResourceBuilder b;
  const auto dict = b.system(0x40);
  tk::DictionarySpec d;
  d.textures = {spec("end", 32, 32, kDxt1, {}, 1, 8)};
  d.textures[0]->null_data = true;
  d.hashes = {1};
  tk::write_texture_dictionary(b, d, dict);
  b.graphics(208);
  const auto data = b.graphics(304);
  // Point the texture's data 300 bytes before the end.
  const auto pointers = read_u64(*inflate_rsc7(b.build(13)), dict + 0x30).value();
  const auto texture_pointer = read_u64(*inflate_rsc7(b.build(13)), pointers).value();
  b.put<std::uint64_t>(texture_pointer + 0x70, data);
  const auto dictionary = read_texture_dictionary(b.build(13));
  ASSERT_TRUE(dictionary) << dictionary.error().full();
  EXPECT_EQ((*dictionary)[0].data.size(), 256u);

  // F smaller than S and S past the segment: the S read's error.
  b.put<std::uint16_t>(texture_pointer + 0x56, 64);  // S = 2048
  const auto failed = read_texture_dictionary(b.build(13));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().full(), testing::HasSubstr("+ 2048 past the resource"));
}

TEST(TextureDictionary, RepeatedTexturePointersCannotMultiplyTheData) {
  // 65 535 pointers to one texture of 256 KiB would copy 16 GiB out of a file of a few kilobytes.
  tk::ResourceBuilder b;
  const auto dict = b.system(0x40);
  tk::DictionarySpec d;
  d.textures = {spec("big", 512, 512, kA8, Bytes(512 * 512, 3))};
  d.hashes = {1};
  tk::write_texture_dictionary(b, d, dict);
  const auto resource = inflate_rsc7(b.build(13));
  const auto texture = read_u64(*resource, read_u64(*resource, dict + 0x30).value()).value();
  const auto pointers = b.system(8 * 65535);
  const auto hashes = b.system(4 * 65535);
  for (std::uint64_t i = 0; i < 65535; ++i) b.put<std::uint64_t>(pointers + 8 * i, texture);
  b.put<std::uint64_t>(dict + 0x20, hashes);
  b.put<std::uint16_t>(dict + 0x28, 65535);
  b.put<std::uint64_t>(dict + 0x30, pointers);
  b.put<std::uint16_t>(dict + 0x38, 65535);
  const auto file = b.build(13);
  ASSERT_LT(file.size(), 64u * 1024);
  const auto failed = read_texture_dictionary(file);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().full(), testing::HasSubstr("refers to more data than it holds"));
}

TEST(TextureLevels, SizesAndLevelChoice) {
  EXPECT_EQ(texture_level_size(texture(4, 2, kA8R8G8B8, {}), 4, 2)->size, 32u);
  EXPECT_EQ(texture_level_size(texture(4, 2, kA8R8G8B8, {}), 4, 2)->pitch, 16u);
  EXPECT_EQ(texture_level_size(texture(6, 6, kDxt5, {}), 6, 6)->size, 64u);
  EXPECT_EQ(texture_level_size(texture(1, 1, kAti1, {}), 0, 0)->size, 8u);
  EXPECT_EQ(texture_level_size(texture(1, 1, kA1R5G5B5, {}), 3, 3)->size, 18u);
  const auto unknown = texture_level_size(texture(1, 1, 0x32545844, {}), 1, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().full(), "texture t: format 0x32545844 not decoded");

  // Level 5 of three levels decodes level 2 (1 x 1 of a 4 x 4 L8 texture).
  Bytes data(16 + 4 + 1, 0);
  data[20] = 99;
  const auto image = decode_ytd_texture(texture(4, 4, kL8, data, 3), 5);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1u);
  EXPECT_EQ(texel(*image, 0, 0), (std::vector<int>{99, 99, 99, 255}));

  const auto short_data = decode_ytd_texture(texture(4, 4, kL8, Bytes(15, 0)), 0);
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error().full(), "texture t: mipmap not in texture");
}

TEST(TextureLevels, ThinTexturesKeepASideOfOne) {
  // 4 x 1 A8R8G8B8 with three levels: 16, then 2 x 1 (8), then 1 x 1 (4), the height staying 1.
  Bytes data(16 + 8 + 4, 0);
  data[24] = 1;  // B
  data[26] = 3;  // R
  data[27] = 9;  // A
  const auto image = decode_ytd_texture(texture(4, 1, kA8R8G8B8, data, 3), 2);
  ASSERT_TRUE(image) << image.error().full();
  EXPECT_EQ(image->width, 1u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(texel(*image, 0, 0), (std::vector<int>{3, 0, 1, 9}));
  EXPECT_EQ(mip_side(4096, 13), 1u);
  EXPECT_EQ(mip_side(65535, 40), 1u);
}

TEST(TextureDecode, UncompressedFormats) {
  // X8R8G8B8 is opaque whatever its fourth byte says.
  const auto x8 = decode_ytd_texture(texture(1, 1, kX8R8G8B8, {1, 2, 3, 0}), 0);
  EXPECT_EQ(texel(*x8, 0, 0), (std::vector<int>{3, 2, 1, 255}));
  const auto a8r8 = decode_ytd_texture(texture(1, 1, 0x15, {1, 2, 3, 4}), 0);
  EXPECT_EQ(texel(*a8r8, 0, 0), (std::vector<int>{3, 2, 1, 4}));
  const auto a8b8 = decode_ytd_texture(texture(1, 1, kA8B8G8R8, {1, 2, 3, 4}), 0);
  EXPECT_EQ(texel(*a8b8, 0, 0), (std::vector<int>{1, 2, 3, 4}));
  const auto a1 = decode_ytd_texture(texture(3, 1, kA1R5G5B5, {0xFF, 0xFF, 0x00, 0x7C, 0x10, 0x00}), 0);
  EXPECT_EQ(texel(*a1, 0, 0), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(texel(*a1, 1, 0), (std::vector<int>{255, 0, 0, 0}));
  EXPECT_EQ(texel(*a1, 2, 0), (std::vector<int>{0, 0, 131, 0}));
  const auto a8 = decode_ytd_texture(texture(2, 1, kA8, {7, 200}), 0);
  EXPECT_EQ(texel(*a8, 1, 0), (std::vector<int>{200, 200, 200, 255}));
}

TEST(TextureDecode, BlockFormatsThroughTheDictionary) {
  // One block of each format, each 4 x 4, read back through a dictionary.
  const Bytes bc1 = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  const Bytes bc4 = {0x00, 0xFF, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};
  Bytes bc2 = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  bc2.insert(bc2.end(), bc1.begin(), bc1.end());
  Bytes bc3 = {0xFF, 0x00, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};
  bc3.insert(bc3.end(), bc1.begin(), bc1.end());
  Bytes bc5 = bc4;
  bc5.insert(bc5.end(), bc4.begin(), bc4.end());
  Bytes bc7(16, 0);
  bc7[0] = 0x40;  // mode 6, every field 0: black with alpha 0
  tk::DictionarySpec d;
  d.textures = {spec("dxt1", 4, 4, kDxt1, bc1), spec("dxt3", 4, 4, kDxt3, bc2), spec("dxt5", 4, 4, kDxt5, bc3),
                spec("ati1", 4, 4, kAti1, bc4), spec("ati2", 4, 4, kAti2, bc5), spec("bc7", 4, 4, kBc7, bc7)};
  d.hashes = {1, 2, 3, 4, 5, 6};
  const auto dictionary = read(d);
  ASSERT_EQ(dictionary.size(), 6u);
  const std::vector<std::vector<int>> expected = {{170, 0, 85, 255}, {170, 0, 85, 34}, {170, 0, 85, 218},
                                                  {51, 0, 0, 255},   {51, 51, 0, 255}, {0, 0, 0, 0}};
  for (std::size_t i = 0; i < dictionary.size(); ++i) {
    const auto image = decode_ytd_texture(dictionary[i], 0);
    ASSERT_TRUE(image) << dictionary[i].name;
    EXPECT_EQ(texel(*image, 2, 0), expected[i]) << dictionary[i].name;
  }
}

TEST(DecodeBlocks, PartialBlocksKeepTheirInsideTexels) {
  // 6 x 6 uses 2 x 2 blocks; block k = 3 is the lower right one.
  Bytes bytes(32, 0);
  bytes[24] = 0x00;
  bytes[25] = 0xF8;  // red, index 0 everywhere
  const auto pixels = decode_blocks(6, 6, bytes, 8, [](const std::uint8_t* block, std::uint8_t* rgba) {
    for (int i = 0; i < 16; ++i) {
      rgba[4 * i] = block[1];
      rgba[4 * i + 1] = static_cast<std::uint8_t>(i);
      rgba[4 * i + 2] = 0;
      rgba[4 * i + 3] = 255;
    }
  });
  ASSERT_EQ(pixels.size(), 6u * 6 * 4);
  EXPECT_EQ(pixels[(5 * 6 + 5) * 4], 0xF8);      // texel (5, 5) from block 3
  EXPECT_EQ(pixels[(5 * 6 + 5) * 4 + 1], 5);     // its block texel (1, 1)
  EXPECT_EQ(pixels[(0 * 6 + 0) * 4], 0x00);      // block 0

  // A one-texel BC1 level still reads one block and keeps its top-left texel.
  const auto one = decode_ytd_texture(texture(1, 1, kDxt1, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4}), 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->pixels, (Bytes{255, 0, 0, 255}));
}

TEST(TextureDecode, DecodedTexelsAreCapped) {
  // 65535 x 2048 would be 512 MiB of pixels: refused before anything is allocated.
  const auto refused = decode_ytd_texture(texture(65535, 2048, kL8, {}), 0);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full(), testing::HasSubstr("texels is more than"));
}

}  // namespace
}  // namespace brenvik::gta5
