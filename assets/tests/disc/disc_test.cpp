/*
 * Checks open_disc on its two kinds of source, an ISO image and a folder of extracted files, and
 * the ImageFile reads that image access rests on. contents() makes a small disc with one file in
 * each archive; a test writes it to a temporary directory, opens it, and passes the result to
 * expect_sample. Other tests damage or leave out one part and compare the error. The last two read
 * system files that report no usable size.
 */
#include "brenvik/assets/disc/disc.hpp"

#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/testkit/disc/disc_writer.hpp"
#include "brenvik/testkit/disc/pak_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "test_util.hpp"

namespace brenvik::assets {
namespace {

using testing::bytes_of;
using testing::error_text;
using testkit::TempDir;
using testkit::disc::DiscContents;
using testkit::disc::IsoWriter;
using testkit::disc::PakWriter;

testkit::Bytes archive(std::string label, std::string_view file, std::string_view contents) {
  return PakWriter('C').label(std::move(label)).add_file(std::string(file), contents).build();
}

// Passing std::nullopt leaves the boot file out, which a disc is allowed to lack; the archives are
// always filled in.
DiscContents contents(std::optional<std::string_view> boot = "boot code") {
  DiscContents c;
  if (boot) c.boot_file = bytes_of(*boot);
  c.ee_archive = archive("[PACK_EE]", "cars\\cars.csv", "ee table");
  c.iop_archive = archive("[PACK_IOP]", "sound\\bank.slt", "iop bank");
  return c;
}

void expect_sample(const Disc& disc, bool with_boot) {
  EXPECT_EQ(disc.ee.label, "PACK_EE");
  EXPECT_EQ(disc.iop.label, "PACK_IOP");
  EXPECT_EQ(*read_disc_file(disc.ee, "cars/cars.csv"), bytes_of("ee table"));
  EXPECT_EQ(*read_disc_file(disc.iop, "sound/bank.slt"), bytes_of("iop bank"));
  // The two archives hold different files, so finding a path in the wrong one would show up here.
  EXPECT_EQ(pak_lookup(disc.ee, "sound/bank.slt"), nullptr);
  EXPECT_EQ(*read_disc_file(disc, "Cars\\Cars.csv"), bytes_of("ee table"));  // the EE archive
  // Reading through the disc itself searches the EE archive, so a file held just by the IOP
  // archive is not found.
  EXPECT_FALSE(read_disc_file(disc, "sound/bank.slt"));
  if (with_boot) {
    ASSERT_TRUE(disc.boot_file);
    EXPECT_EQ(*disc.boot_file, bytes_of("boot code"));
  } else {
    EXPECT_FALSE(disc.boot_file);
  }
}

TEST(OpenDisc, ImageModeSharesOneFileBetweenArchives) {
  TempDir dir;
  const auto path = dir.write("disc.iso", write_disc_image(contents()).bytes);
  auto disc = open_disc(path);
  ASSERT_TRUE(disc) << error_text(disc);
  expect_sample(*disc, true);
  // Both archives lie within the same image, so they share one open file and are told apart by
  // their offsets.
  EXPECT_EQ(disc->ee.file, disc->iop.file);
  EXPECT_GT(disc->ee.offset, 0u);
  EXPECT_NE(disc->ee.offset, disc->iop.offset);
}

TEST(OpenDisc, ImageModeFindsLowerCaseNamesWithVersionSuffix) {
  TempDir dir;
  const DiscContents c = contents();
  IsoWriter iso;
  // Names in an image match without regard to case, and with or without the ";1" version suffix.
  iso.add_file("tklm_508.26;1", *c.boot_file).add_file("pack_ee.pak;1", c.ee_archive);
  iso.add_file("Pack_Iop.Pak", c.iop_archive);
  auto disc = open_disc(dir.write("disc.iso", iso.build().bytes));
  ASSERT_TRUE(disc) << error_text(disc);
  expect_sample(*disc, true);
}

TEST(OpenDisc, MissingBootFileGivesNoneInBothModes) {
  TempDir dir;
  auto image = open_disc(dir.write("disc.iso", write_disc_image(contents(std::nullopt)).bytes));
  ASSERT_TRUE(image) << error_text(image);
  expect_sample(*image, false);

  write_disc_folder(dir / "extracted", contents(std::nullopt));
  auto folder = open_disc(dir / "extracted");
  ASSERT_TRUE(folder) << error_text(folder);
  expect_sample(*folder, false);

  // An unreadable boot file (here a folder of that name) also gives none.
  std::filesystem::create_directory(dir / "extracted" / "TKLM_508.26");
  auto unreadable = open_disc(dir / "extracted");
  ASSERT_TRUE(unreadable) << error_text(unreadable);
  EXPECT_FALSE(unreadable->boot_file);
}

TEST(OpenDisc, FolderModeFindsExactOrLowerCaseNamesOnly) {
  TempDir dir;
  const DiscContents c = contents();
  write_disc_folder(dir / "exact", c);
  auto exact = open_disc(dir / "exact");
  ASSERT_TRUE(exact) << error_text(exact);
  expect_sample(*exact, true);
  // In a folder each archive is a file of its own, so it starts at offset 0 and has a separate
  // handle.
  EXPECT_EQ(exact->ee.offset, 0u);
  EXPECT_NE(exact->ee.file, exact->iop.file);

  dir.write("lower/tklm_508.26", *c.boot_file);
  dir.write("lower/pack_ee.pak", c.ee_archive);
  dir.write("lower/pack_iop.pak", c.iop_archive);
  auto lower = open_disc(dir / "lower");
  ASSERT_TRUE(lower) << error_text(lower);
  expect_sample(*lower, true);

  // The mixed-case name is neither the exact nor the lower-case form, so it is not found, and the
  // error names the lower-case path, the last one tried. The test needs a file system that tells
  // case apart.
  dir.write("mixed/Pack_Ee.Pak", c.ee_archive);
  dir.write("mixed/PACK_IOP.PAK", c.iop_archive);
  auto mixed = open_disc(dir / "mixed");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "opening " + (dir / "mixed" / "pack_ee.pak").string());
  EXPECT_EQ(join_disc_file(dir / "mixed", "PACK_IOP.PAK"), dir / "mixed" / "PACK_IOP.PAK");
}

TEST(OpenDisc, FolderModeArchiveFaultsCarryNoExtraContext) {
  TempDir dir;
  DiscContents c = contents();
  // Byte 7 is the variant letter of the archive, as the error shows. Folder mode passes that error
  // on as it is, whereas image mode puts the archive name in front.
  c.iop_archive[7] = 'Q';
  write_disc_folder(dir / "disc", c);
  auto disc = open_disc(dir / "disc");
  ASSERT_FALSE(disc);
  EXPECT_EQ(disc.error().full(), "unknown PAK variant 'Q'");
}

TEST(OpenDisc, PathWithoutMetadataOpensAsImage) {
  TempDir dir;
  // A path that does not exist cannot be recognised as a folder, so it goes the image way and
  // fails on opening the file.
  auto disc = open_disc(dir / "no-such.iso");
  ASSERT_FALSE(disc);
  EXPECT_EQ(disc.error().message(), "opening " + (dir / "no-such.iso").string());
}

TEST(OpenDisc, ImageArchiveErrorsNameTheArchive) {
  TempDir dir;
  DiscContents broken = contents();
  broken.ee_archive[0] = 'X';
  auto bad_ee = open_disc(dir.write("a.iso", write_disc_image(broken).bytes));
  ASSERT_FALSE(bad_ee);
  EXPECT_EQ(bad_ee.error().chain().front(), "opening PACK_EE.PAK");
  EXPECT_EQ(bad_ee.error().root_cause().substr(0, 17), "not a Brenvik PAK");

  IsoWriter iso;
  // The EE archive is valid here, so opening gets past it and fails on the missing second one.
  iso.add_file("PACK_EE.PAK;1", contents().ee_archive);
  auto no_iop = open_disc(dir.write("b.iso", iso.build().bytes));
  ASSERT_FALSE(no_iop);
  EXPECT_EQ(no_iop.error().full(), "opening PACK_IOP.PAK: PACK_IOP.PAK not found in ISO");
}

TEST(ImageFileOfUnknownSize, ReadsUntilAReadReturnsNothing) {
  // The files of /proc report size 0, as a disc drive does, but hold data that ends.
  const std::filesystem::path path = "/proc/self/cmdline";
  const auto whole = core::read_file(path);
  ASSERT_TRUE(whole) << whole.error().full();
  ASSERT_FALSE(whole->empty());
  auto file = ImageFile::open(path);
  ASSERT_TRUE(file) << file.error().full();
  // The size stays 0 although data can be read, so read_at must not take it as the end of the
  // file.
  EXPECT_EQ((*file)->size(), 0u);
  auto all = (*file)->read_at(0, whole->size());
  ASSERT_TRUE(all) << all.error().full();
  EXPECT_EQ(*all, *whole);
  auto tail = (*file)->read_at(1, whole->size() - 1);
  ASSERT_TRUE(tail) << tail.error().full();
  EXPECT_TRUE(std::equal(tail->begin(), tail->end(), whole->begin() + 1));
  // Past the end, even with a length no buffer could hold: the data runs out where it ends.
  for (std::uint64_t length : {whole->size() + 1, std::uint64_t{1} << 40}) {
    auto over = (*file)->read_at(0, length);
    ASSERT_FALSE(over) << length;
    EXPECT_EQ(over.error().full(), fmt::format("unexpected end of file at {}", whole->size())) << length;
  }
}

TEST(ImageFileOfUnknownSize, ADeviceIsReadAtAnyOffset) {
  auto zero = ImageFile::open("/dev/zero");
  ASSERT_TRUE(zero) << zero.error().full();
  // The offset is 4 GiB, just beyond what 32 bits can hold, and the length is 3 MiB.
  auto bytes = (*zero)->read_at(std::uint64_t{1} << 32, 3 << 20);  // over several pieces
  ASSERT_TRUE(bytes) << bytes.error().full();
  ASSERT_EQ(bytes->size(), std::size_t{3} << 20);
  EXPECT_TRUE(std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; }));
  // A device of zeros is read, and found not to be an ISO image (before: "unexpected end of file").
  auto disc = open_disc("/dev/zero");
  ASSERT_FALSE(disc);
  EXPECT_EQ(disc.error().root_cause(), "/dev/zero is not an ISO9660 image");
}

}  // namespace
}  // namespace brenvik::assets
