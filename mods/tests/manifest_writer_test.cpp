// The mod.ron writer: the exact bytes of an imported mod's manifest, and reading them back.
#include "brenvik/mods/lib/manifest_writer.hpp"

#include <gtest/gtest.h>

#include "brenvik/core/files.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::mods {
namespace {

// The pack path mixes the characters that need care in a RON string. Backslashes are doubled and
// both kinds of quote get a backslash, while the two non-ASCII letters stay as raw UTF-8 bytes.
TEST(ManifestWriter, AnImportedModsManifestByteForByte) {
  testkit::TempDir dir;
  const std::filesystem::path folder = dir / "hd-textures";
  std::filesystem::create_directories(folder);
  // The folder already holds a manifest, so the byte comparison below also proves that the writer
  // overwrites and neither appends nor refuses.
  dir.write("hd-textures/mod.ron", "an older manifest, replaced");
  // The literal is split before "code" because a hex escape takes in as many hex digits as follow
  // it, and the c would become part of \xAF.
  const std::string pack = "D:\\packs\\\"hd\" it's\\\xC3\x9Cn\xC3\xAF" "code";
  ASSERT_TRUE(write_import_manifest(folder, "hd-textures", pack));

  const auto bytes = core::read_text_file(folder / "mod.ron");
  ASSERT_TRUE(bytes);
  // The lines up to the last field end in CR LF, but the closing parenthesis is followed by a bare
  // LF. A writer with one line end throughout fails here.
  EXPECT_EQ(*bytes,
            "(\r\n"
            "    id: \"hd-textures\",\r\n"
            "    name: \"HD textures (PCSX2 replacement pack)\",\r\n"
            "    version: \"1.0.0\",\r\n"
            "    api_version: \"0.60.0\",\r\n"
            "    description: Some(\"Imported from D:\\\\packs\\\\\\\"hd\\\" it\\'s\\\\\xC3\x9Cn\xC3\xAF" "code\"),\r\n"
            "    authors: [],\r\n"
            "    dependencies: [],\r\n"
            "    conflicts: [],\r\n"
            "    scripts: [],\r\n"
            ")\n");

  // Read back, checked, to the same values; the fields not written take their defaults.
  const auto manifest = read_manifest(folder);
  ASSERT_TRUE(manifest) << manifest.error().full();
  Manifest expected;
  expected.id = "hd-textures";
  expected.name = "HD textures (PCSX2 replacement pack)";
  expected.version = semver::Version{1, 0, 0, {}, {}};
  // The expected text spells this version out as 0.60.0, here and in the next test, so changing
  // the constant means changing both literals.
  expected.api_version = mod_api_version;
  expected.description = "Imported from " + pack;
  EXPECT_EQ(*manifest, expected);
}

// An empty list stays on one line as [], while a filled one puts each entry on its own line, four
// spaces deeper and with a trailing comma.
TEST(ManifestWriter, ListsAndRecordsOneLevelDeeper) {
  Manifest manifest;
  manifest.id = "pack";
  manifest.name = "Tab\tand\nline";
  manifest.version = semver::Version{2, 1, 0, {}, {}};
  manifest.api_version = mod_api_version;
  manifest.authors = {"A", "B\x01"};
  // A requirement that accepts any version is written as "*", and a parsed range comes back with
  // its comma and space as given.
  manifest.dependencies = {{"base", semver::VersionReq::any()}, {"extra", *semver::VersionReq::parse(">=1.2, <2")}};
  manifest.conflicts = {"old"};
  const std::string text = serialize_manifest(manifest);
  EXPECT_EQ(text,
            "(\r\n"
            "    id: \"pack\",\r\n"
            "    name: \"Tab\\tand\\nline\",\r\n"
            "    version: \"2.1.0\",\r\n"
            "    api_version: \"0.60.0\",\r\n"
            "    description: None,\r\n"
            "    authors: [\r\n"
            "        \"A\",\r\n"
            "        \"B\\u{1}\",\r\n"
            "    ],\r\n"
            "    dependencies: [\r\n"
            "        (\r\n"
            "            id: \"base\",\r\n"
            "            version: \"*\",\r\n"
            "        ),\r\n"
            "        (\r\n"
            "            id: \"extra\",\r\n"
            "            version: \">=1.2, <2\",\r\n"
            "        ),\r\n"
            "    ],\r\n"
            "    conflicts: [\r\n"
            "        \"old\",\r\n"
            "    ],\r\n"
            "    scripts: [],\r\n"
            ")\n");
  const auto back = parse_manifest(text);
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(*back, manifest);
}

TEST(ManifestWriter, AFailedWriteIsTheSystemsError) {
  testkit::TempDir dir;
  // The writer does not create the mod folder. The error is the bare system text, with no path put
  // in front of it.
  const auto written = write_import_manifest(dir / "no-such-folder", "x", "pack");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().full(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brenvik::mods
