/*
 * Builds small disc images with IsoWriter, writes them to a temporary folder and reads the root
 * directory back with read_iso_root. A successful read gives a flat list of entries plus the open
 * image file, and contents are fetched by passing an entry's byte offset and size to that file's
 * read_at. The failure tests change a descriptor type or a few bytes of a well-formed image and
 * look for the matching error. The last test exercises read_at alone, whose wording also appears
 * in the errors for damaged roots.
 */
#include "brenvik/assets/iso/iso_root.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "brenvik/testkit/disc/iso_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "test_util.hpp"

namespace brenvik::assets {
namespace {

using testing::bytes_of;
using testing::error_text;
using testkit::TempDir;
using testkit::disc::IsoImage;
using testkit::disc::IsoNode;
using testkit::disc::IsoWriter;

std::vector<std::string> names(const IsoRoot& root) {
  std::vector<std::string> out;
  for (const auto& e : root.entries) out.push_back(e.name);
  return out;
}

TEST(IsoRoot, ListsRootFilesUpperCasedWithoutVersion) {
  TempDir dir;
  IsoWriter iso;
  iso.add_file("pack_ee.pak;1", std::string_view("ee bytes"));
  // SUB is added between two files, so in the given order the reader has to step over a folder
  // record and carry on with the file behind it.
  iso.add(IsoNode::dir("SUB", {IsoNode::file("INNER.BIN;1", std::string_view("inner"))}));
  iso.add_file("Mixed.Case", std::string_view("mixed"));
  iso.add_file("TKLM_508.26;1", std::string_view("boot!"));
  iso.records_in_given_order();  // as some authoring tools leave them: read in the order stored
  const auto path = dir.write("disc.iso", iso.build().bytes);

  auto root = read_iso_root(path);
  ASSERT_TRUE(root) << error_text(root);
  EXPECT_EQ(names(*root), (std::vector<std::string>{"PACK_EE.PAK", "MIXED.CASE", "TKLM_508.26"}));
  const IsoEntry* ee = find_iso_entry(*root, "PACK_EE.PAK");
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->size, 8u);
  EXPECT_EQ(ee->offset % kIsoSectorSize, 0u);
  auto bytes = root->file->read_at(ee->offset, ee->size);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, bytes_of("ee bytes"));
  EXPECT_EQ(find_iso_entry(*root, "INNER.BIN"), nullptr);  // subfolders are never read
}

TEST(IsoRoot, WalksRecordsAcrossSectorPadding) {
  TempDir dir;
  IsoWriter iso;
  // About 80 bytes a record: the root needs several sectors, each ending in zero padding.
  for (int i = 0; i < 70; ++i)
    iso.add_file(fmt::format("FILE_WITH_A_RATHER_LONG_NAME_NUMBER_{:03}.DAT;1", i), bytes_of(std::to_string(i)));
  const IsoImage image = iso.build();
  // A record takes 33 bytes plus a 45-byte name, 78 in all, and may not cross a sector, so 26 fit
  // in 2048 bytes with 20 left over. Seventy records need a third sector; a reader that took the
  // first zero length for the end of the list would stop early.
  ASSERT_GT(image.root_size, 2 * kIsoSectorSize);
  auto root = read_iso_root(dir.write("disc.iso", image.bytes));
  ASSERT_TRUE(root) << error_text(root);
  ASSERT_EQ(root->entries.size(), 70u);
  EXPECT_EQ(root->entries[69].name, "FILE_WITH_A_RATHER_LONG_NAME_NUMBER_069.DAT");
  auto last = root->file->read_at(root->entries[69].offset, root->entries[69].size);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, bytes_of("69"));
}

TEST(IsoRoot, RefusesDescriptorsOfOtherTypes) {
  TempDir dir;
  // In ISO 9660 type 1 marks the primary volume descriptor; 0 is a boot record, 2 a supplementary
  // descriptor and 255 ends the set.
  for (std::uint8_t type : {0, 2, 255}) {
    IsoWriter iso;
    iso.add_file("A.BIN", std::string_view("a")).descriptor_type(type);
    const auto path = dir.write("disc.iso", iso.build().bytes);
    auto root = read_iso_root(path);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().full(), path.string() + " is not an ISO9660 image") << int(type);
  }
}

TEST(IsoRoot, MissingImageFailsWithOpening) {
  TempDir dir;
  auto root = read_iso_root(dir / "absent.iso");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message(), "opening " + (dir / "absent.iso").string());
}

TEST(IsoRoot, DamagedRecordsFailTheOpening) {
  TempDir dir;
  IsoWriter iso;
  iso.add_file("A.BIN;1", std::string_view("a")).add_file("B.BIN;1", std::string_view("b"));
  const IsoImage good = iso.build();
  const std::size_t second = good.root_records.at(1);

  const struct {
    const char* what;
    std::function<void(testkit::Bytes&)> damage;
    std::string message;
  } cases[] = {
      {"record shorter than 33 bytes", [&](auto& b) { b[second] = 20; }, "is only 20 bytes long"},
      {"name past the record", [&](auto& b) { b[second + 32] = 60; }, "has a name running past the record"},
      {"record past the extent",
       [&](auto& b) {  // the root's length ends inside the last record
         const auto size = static_cast<std::uint32_t>(second - good.root_offset + 20);
         // Sector 16 holds the volume descriptor, with the root's directory record at byte 156; in
         // that record the extent's block is at byte 2 and its length at byte 10. Both are stored
         // in both byte orders, and only the little-endian half is overwritten.
         std::memcpy(b.data() + 16 * 2048 + 156 + 10, &size, 4);
       },
       "runs past the end of the root directory"},
      // A root extent beyond the image is a read past its end, refused before any allocation.
      {"root extent past the image",
       [&](auto& b) {
         const std::uint32_t block = 1'000'000;
         std::memcpy(b.data() + 16 * 2048 + 156 + 2, &block, 4);
       },
       "unexpected end of file at 2048000000"},
      {"huge root size",
       [&](auto& b) {
         // The root still starts inside the image here, so the error names the image's end rather
         // than the start of the read.
         const std::uint32_t size = 0xfffffff0;
         std::memcpy(b.data() + 16 * 2048 + 156 + 10, &size, 4);
       },
       fmt::format("unexpected end of file at {}", good.bytes.size())},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps the damage of one out of the next.
    auto bytes = good.bytes;
    c.damage(bytes);
    auto root = read_iso_root(dir.write("disc.iso", bytes));
    ASSERT_FALSE(root) << c.what;
    EXPECT_NE(root.error().full().find(c.message), std::string::npos) << c.what << ": " << root.error().full();
  }
}

TEST(ImageFile, ReadPastTheEndNamesWhereDataRanOut) {
  TempDir dir;
  auto file = ImageFile::open(dir.write("f.bin", std::string_view("0123456789")));
  ASSERT_TRUE(file);
  auto ok = (*file)->read_at(6, 4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, bytes_of("6789"));
  // Bytes 6 to 10 are asked for and byte 10 does not exist, so the error names 10, the file's
  // size. When the start itself lies beyond the end, as with 40 below, the start is named instead.
  auto past = (*file)->read_at(6, 5);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().full(), "unexpected end of file at 10");
  auto far = (*file)->read_at(40, 1);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().full(), "unexpected end of file at 40");
  auto huge = (*file)->read_at(2, std::uint64_t{1} << 62);  // refused before any allocation
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().full(), "unexpected end of file at 10");
}

}  // namespace
}  // namespace brenvik::assets
