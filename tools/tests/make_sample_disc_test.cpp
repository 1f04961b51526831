/*
 * Runs the sample disc tool as a child process and checks its exit status and the files it leaves
 * behind. One shared helper examines an opened disc, so the image and the extracted folder must
 * both pass the same checks on archives, boot file and page text. Record order is tested twice: on
 * an image built in memory, whose raw bytes are inspected, and on an image from the tool, read
 * through the asset reader. Each test works in its own temporary folder, so none depends on
 * another having run first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/iso/iso_root.hpp"
#include "brenvik/testkit/disc/iso_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "sample_disc.hpp"

namespace {

using brenvik::testkit::TempDir;
namespace assets = brenvik::assets;

using brenvik::tools_test::run_make_sample_disc;

// Sorting makes the result independent of the order in which the index is walked.
std::vector<std::string> keys(const assets::Pak& pak) {
  std::vector<std::string> out;
  for (const auto& [key, entry] : pak.index) out.push_back(key);
  std::sort(out.begin(), out.end());
  return out;
}

// An ASSERT that fails in here returns from this helper alone; the calling test carries on with
// its next statement.
void expect_sample_disc(const assets::Disc& disc) {
  EXPECT_EQ(disc.ee.label, "PACK_EE");
  EXPECT_EQ(disc.iop.label, "PACK_IOP");
  ASSERT_TRUE(disc.boot_file);
  EXPECT_FALSE(disc.boot_file->empty());
  const auto ee = keys(disc.ee);
  for (std::string_view key : {"sample/readme.txt", "sample/page/1.txt", "sample/page/2.txt"})
    EXPECT_NE(std::find(ee.begin(), ee.end(), key), ee.end()) << key;
  EXPECT_FALSE(keys(disc.iop).empty());
  // Reading each listed entry back, and not just looking at the index, catches an entry whose
  // offset or size does not fit the archive.
  for (const auto* pak : {&disc.ee, &disc.iop})
    for (const auto& key : keys(*pak)) {
      auto bytes = assets::read_disc_file(*pak, key);
      ASSERT_TRUE(bytes) << key << ": " << bytes.error().full();
      EXPECT_EQ(bytes->size(), pak->index.at(key).size);
    }
  auto page = assets::read_disc_file(disc.ee, "sample/page/2.txt");
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->begin(), page->end()), "second page of the sample disc notes\n");
}

TEST(MakeSampleDisc, WritesAnImageAndAnExtractedCopyThatOpen) {
  TempDir dir;
  ASSERT_EQ(run_make_sample_disc((dir / "sample.iso").string() + " --extracted " + (dir / "extracted").string()), 0);
  auto image = assets::open_disc(dir / "sample.iso");
  ASSERT_TRUE(image) << image.error().full();
  expect_sample_disc(*image);
  auto folder = assets::open_disc(dir / "extracted");
  ASSERT_TRUE(folder) << folder.error().full();
  expect_sample_disc(*folder);
}

TEST(MakeSampleDisc, BadArgumentsExitWithStatusOne) {
  TempDir dir;
  EXPECT_EQ(run_make_sample_disc(""), 1);
  EXPECT_EQ(run_make_sample_disc("--bogus " + (dir / "x.iso").string()), 1);
  // The option is given without the folder that should follow it.
  EXPECT_EQ(run_make_sample_disc((dir / "x.iso").string() + " --extracted"), 1);
  // The parent folder is missing, and the tool must report that as a failure.
  EXPECT_EQ(run_make_sample_disc((dir / "no-such-folder" / "x.iso").string()), 1);
  // Two of the failing calls above named this path, so a refused command line must not leave an
  // image there.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.iso"));
  EXPECT_EQ(run_make_sample_disc("--help"), 0);
}

// The names of the root's records after "." and "..", in the order stored.
std::vector<std::string> root_record_names(const brenvik::testkit::disc::IsoImage& image) {
  std::vector<std::string> names;
  // In an ISO 9660 directory record, byte 32 holds the length of the name and the name starts at
  // byte 33. For "A.X;2" the length is 5 and the characters are bytes 33 to 37.
  for (const std::uint64_t at : image.root_records)
    names.emplace_back(reinterpret_cast<const char*>(image.bytes.data() + at + 33), image.bytes[at + 32]);
  return names;
}

TEST(MakeSampleDisc, DirectoryRecordsAreInTheStandardOrder) {
  // By name, then extension, each as if padded with spaces ("A" before "A-B", though "-" sorts
  // before "."), then by version, highest first; files and folders together.
  brenvik::testkit::disc::IsoWriter iso;
  // The names go in unsorted, so the expected order can come only from the writer. "A_DIR" ends up
  // last because "_" sorts after "B", not because it is a folder.
  for (const char* name : {"AB;1", "A-B.X;1", "A.Y;1", "A.X;1", "A.X;2"}) iso.add_file(name, std::string_view("x"));
  iso.add(brenvik::testkit::disc::IsoNode::dir("A_DIR", {}));
  EXPECT_EQ(root_record_names(iso.build()),
            (std::vector<std::string>{"A.X;2", "A.X;1", "A.Y;1", "A-B.X;1", "AB;1", "A_DIR"}));

  // The sample disc's image, as make-sample-disc writes it, read by the game's reader.
  TempDir dir;
  ASSERT_EQ(run_make_sample_disc((dir / "sample.iso").string()), 0);
  auto root = assets::read_iso_root(dir / "sample.iso");
  ASSERT_TRUE(root) << root.error().full();
  std::vector<std::string> names;
  for (const auto& entry : root->entries) names.push_back(entry.name);
  // The reader's names are compared without sorting and carry no ";1" version, unlike the raw
  // records above.
  EXPECT_EQ(names, (std::vector<std::string>{"PACK_EE.PAK", "PACK_IOP.PAK", "TKLM_508.26"}));
}

}  // namespace
