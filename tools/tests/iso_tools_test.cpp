// The sample disc's image and the test ISO writer's images, read by Debian's ISO tools: xorriso
// (libisofs) and isoinfo. Skipped with a note when the tools are not installed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "brenvik/testkit/disc/iso_writer.hpp"
#include "brenvik/testkit/outside_tool.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "sample_disc.hpp"

namespace {

using brenvik::testkit::find_on_path;
using brenvik::testkit::run_outside_tool;
using brenvik::testkit::TempDir;
using brenvik::testkit::disc::IsoNode;
using brenvik::testkit::disc::IsoWriter;

#define REQUIRE_ISO_TOOLS()                           \
  const auto xorriso = find_on_path("xorriso");       \
  const auto isoinfo = find_on_path("isoinfo");       \
  if (!xorriso || !isoinfo)                           \
  GTEST_SKIP() << "xorriso and isoinfo are not installed (scripts/setup.sh installs them)"

// xorriso loads the image's tree and lists every path; any complaint of SORRY or worse fails.
std::string xorriso_paths(const std::filesystem::path& xorriso, const std::filesystem::path& iso) {
  const auto run = run_outside_tool(
      xorriso, {"-abort_on", "FAILURE", "-return_with", "SORRY", "32", "-indev", iso.string(), "-find", "/", "-exec", "lsdl"});
  const std::string output = run.out + run.err;
  EXPECT_EQ(run.status, 0) << output;
  EXPECT_EQ(output.find("SORRY"), std::string::npos) << output;
  EXPECT_EQ(output.find("FAILURE"), std::string::npos) << output;
  return output;
}

TEST(IsoTools, TheSampleDiscImageConforms) {
  REQUIRE_ISO_TOOLS();
  TempDir dir;
  const auto iso = dir / "sample.iso";
  ASSERT_EQ(brenvik::tools_test::run_make_sample_disc(iso.string()), 0);
  const std::string listing = xorriso_paths(*xorriso, iso);
  for (const char* name : {"PACK_EE.PAK", "PACK_IOP.PAK"}) EXPECT_NE(listing.find(name), std::string::npos) << name;
  const auto info = run_outside_tool(*isoinfo, {"-d", "-i", iso.string()});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Volume id: SAMPLE"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Logical block size is: 2048"), std::string::npos) << info.out;
}

TEST(IsoTools, NestedFoldersHaveTheirPathTable) {
  REQUIRE_ISO_TOOLS();
  IsoWriter writer;
  writer.add(IsoNode::dir("ZETA", {IsoNode::file("Z.TXT;1", std::string_view("z"))}));
  writer.add(IsoNode::dir("ALPHA", {IsoNode::dir("INNER", {IsoNode::file("DEEP.BIN;1", std::string_view("deep"))}),
                                    IsoNode::file("A.TXT;1", std::string_view("a"))}));
  writer.add_file("ROOT.TXT;1", std::string_view("root"));
  const auto image = writer.build();
  TempDir dir;
  const auto iso = dir / "nested.iso";
  std::ofstream(iso, std::ios::binary).write(reinterpret_cast<const char*>(image.bytes.data()),
                                             static_cast<std::streamsize>(image.bytes.size()));
  const std::string listing = xorriso_paths(*xorriso, iso);
  for (const char* path : {"/ALPHA/INNER/DEEP.BIN", "/ALPHA/A.TXT", "/ZETA/Z.TXT", "/ROOT.TXT"})
    EXPECT_NE(listing.find(path), std::string::npos) << path;

  // isoinfo prints the path table: the root, the first level by name, then ALPHA's folder.
  const auto table = run_outside_tool(*isoinfo, {"-p", "-i", iso.string()});
  ASSERT_EQ(table.status, 0) << table.err;
  const auto alpha = table.out.find(" ALPHA"), zeta = table.out.find(" ZETA"), inner = table.out.find(" INNER");
  ASSERT_NE(alpha, std::string::npos) << table.out;
  ASSERT_NE(zeta, std::string::npos) << table.out;
  ASSERT_NE(inner, std::string::npos) << table.out;
  EXPECT_LT(alpha, zeta);
  EXPECT_LT(zeta, inner);
  // isoinfo finds the deep file through the path table and the folders.
  const auto files = run_outside_tool(*isoinfo, {"-f", "-i", iso.string()});
  EXPECT_NE(files.out.find("/ALPHA/INNER/DEEP.BIN;1"), std::string::npos) << files.out;
}

}  // namespace
