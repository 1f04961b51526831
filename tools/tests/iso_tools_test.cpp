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

using brenvik::testkit::run_tool;
using brenvik::testkit::shell_quoted;
using brenvik::testkit::TempDir;
using brenvik::testkit::disc::IsoNode;
using brenvik::testkit::disc::IsoWriter;

#define REQUIRE_ISO_TOOLS()                                                                       \
  if (!brenvik::testkit::tool_available("xorriso") || !brenvik::testkit::tool_available("isoinfo")) \
  GTEST_SKIP() << "xorriso and isoinfo are not installed (scripts/setup.sh installs them)"

// xorriso loads the image's tree and lists every path; any complaint of SORRY or worse fails.
std::string xorriso_paths(const std::filesystem::path& iso) {
  const auto run = run_tool("xorriso -abort_on FAILURE -return_with SORRY 32 -indev " + shell_quoted(iso.string()) +
                            " -find / -exec lsdl");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("SORRY"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("FAILURE"), std::string::npos) << run.output;
  return run.output;
}

TEST(IsoTools, TheSampleDiscImageConforms) {
  REQUIRE_ISO_TOOLS();
  TempDir dir;
  const auto iso = dir / "sample.iso";
  ASSERT_EQ(brenvik::tools_test::run_make_sample_disc(shell_quoted(iso.string())), 0);
  const std::string listing = xorriso_paths(iso);
  for (const char* name : {"PACK_EE.PAK", "PACK_IOP.PAK"}) EXPECT_NE(listing.find(name), std::string::npos) << name;
  const auto info = run_tool("isoinfo -d -i " + shell_quoted(iso.string()));
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("Volume id: SAMPLE"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Logical block size is: 2048"), std::string::npos) << info.output;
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
  const std::string listing = xorriso_paths(iso);
  for (const char* path : {"/ALPHA/INNER/DEEP.BIN", "/ALPHA/A.TXT", "/ZETA/Z.TXT", "/ROOT.TXT"})
    EXPECT_NE(listing.find(path), std::string::npos) << path;

  // isoinfo prints the path table: the root, the first level by name, then ALPHA's folder.
  const auto table = run_tool("isoinfo -p -i " + shell_quoted(iso.string()));
  ASSERT_EQ(table.status, 0) << table.output;
  const auto alpha = table.output.find(" ALPHA"), zeta = table.output.find(" ZETA"), inner = table.output.find(" INNER");
  ASSERT_NE(alpha, std::string::npos) << table.output;
  ASSERT_NE(zeta, std::string::npos) << table.output;
  ASSERT_NE(inner, std::string::npos) << table.output;
  EXPECT_LT(alpha, zeta);
  EXPECT_LT(zeta, inner);
  // isoinfo finds the deep file through the path table and the folders.
  const auto files = run_tool("isoinfo -f -i " + shell_quoted(iso.string()));
  EXPECT_NE(files.output.find("/ALPHA/INNER/DEEP.BIN;1"), std::string::npos) << files.output;
}

}  // namespace
