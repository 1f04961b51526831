// The offering: mod folders found in the client-mods folder, their mod.ron, digests, order and
// log lines, and the signed offer made from it.
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>

#include "brenvik/core/log.hpp"
#include "brenvik/net/modsync/offering/offering.hpp"
#include "brenvik/testkit/hostile_files.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::net::modsync {
namespace {

// The fixed seed, 32 bytes of 11, makes the same key pair on every call, so two offerings built
// apart share one server key and differ only in what the test changes.
std::shared_ptr<const ServerKey> test_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(11);
  return std::make_shared<const ServerKey>(server_key_from_seed(seed));
}

Offering offering_with_key() {
  Offering offering;
  offering.key = test_key();
  return offering;
}

std::vector<std::string> ids_of(const Offering& offering) {
  std::vector<std::string> ids;
  for (const auto& mod : offering.mods) ids.push_back(mod.offered.id);
  return ids;
}

class OfferingTest : public ::testing::Test {
 protected:
  // The filter is set again before each test, so that no test depends on one left by another; the
  // log tests below need the offering lines to reach their sink.
  void SetUp() override { core::log::set_filter(core::log::parse_filter("", core::log::Level::info)); }
  testkit::TempDir dir;
  Offering offering = offering_with_key();
};

// Each of the three entries beside "mod" fails in its own way: a folder without mod.ron, a plain
// file where a folder belongs, and a folder that is itself called mod.ron. None of them is an
// error; they are just not counted.
TEST_F(OfferingTest, OnlyFoldersWithModRonAreMods) {
  dir.write("cm/mod/mod.ron", "(version: \"1.2\")");
  dir.write("cm/no-ron/images/a.png", "a");
  dir.write("cm/plain-file", "x");
  dir.write("cm/ron-folder/mod.ron/x", "x");
  const auto count = build_offering(offering, dir / "cm", std::nullopt);
  ASSERT_TRUE(count.has_value()) << count.error().full();
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(ids_of(offering), std::vector<std::string>{"mod"});
  EXPECT_EQ(offering.mods[0].offered.version, "1.2");
  EXPECT_EQ(offering.mods[0].folder, dir / "cm/mod");
}

TEST_F(OfferingTest, ModsAreOfferedInByteOrder) {
  // The names are written out of order on purpose. By byte value 'C' (0x43) comes before 'a'
  // (0x61) and 'b' (0x62), so an order that ignored case would give a, b, C and fail here.
  for (const auto* name : {"b", "a", "C"}) dir.write(std::string("cm/") + name + "/mod.ron", "()");
  ASSERT_EQ(*build_offering(offering, dir / "cm", std::nullopt), 3u);
  EXPECT_EQ(ids_of(offering), (std::vector<std::string>{"C", "a", "b"}));
}

// A missing folder is not a failure of the build: the result holds a value, the count 0, and the
// cause goes to the log alone.
TEST_F(OfferingTest, AFolderThatCannotBeListedOffersNothingWithOneWarning) {
  core::log::CaptureSink sink;
  const auto count = build_offering(offering, dir / "absent", std::nullopt);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(offering.mods.empty());
  const auto records = sink.records();
  // This must stop the test when it fails, because the lines after it index records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, core::log::Level::warn);
  EXPECT_EQ(records[0].target, "brenvik_net::modsync::offering");
  EXPECT_NE(records[0].text.find((dir / "absent").string()), std::string::npos);
  EXPECT_NE(records[0].text.find("No such file or directory"), std::string::npos) << records[0].text;
}

TEST_F(OfferingTest, VersionsFromModRon) {
  struct Case {
    std::string text;
    std::string version;
  };
  // A missing version and an empty one both become "0.0.0". The first case also shows that fields
  // of other names and shapes are read past, the third that the struct may carry the name ModRon,
  // and the last that comments may stand around the value.
  const Case cases[] = {
      {"(name: \"x\", list: [1, 2, (a: 3)], map: {\"k\": Some(4.5)}, flag: true)", "0.0.0"},
      {"(version: \"\")", "0.0.0"},
      {"ModRon(version: \"1.2\")", "1.2"},
      {"// a comment\n(version: \"2.0-beta\", other: ())\n/* end */", "2.0-beta"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Every case gets a folder name of its own (m0, m1 and so on), since one offering refuses a
    // second mod of the same id. The mod just offered is then the last in the list.
    const auto folder = dir / ("m" + std::to_string(i));
    dir.write("m" + std::to_string(i) + "/mod.ron", cases[i].text);
    ASSERT_TRUE(offer_mod(offering, folder, ModKind::session, std::nullopt).has_value()) << cases[i].text;
    EXPECT_EQ(offering.mods.back().offered.version, cases[i].version);
    EXPECT_EQ(offering.mods.back().manifest.version, cases[i].version);
  }
}

TEST_F(OfferingTest, BrokenModRonIsAnErrorNamingTheFile) {
  // In order: another struct name, a number where text belongs, a field given twice, text after
  // the closing bracket, a bracket never closed, and a byte that is not UTF-8.
  const std::string cases[] = {"Manifest(version: \"1\")", "(version: 1)", "(version: \"1\", version: \"2\")",
                               "(version: \"1\") x", "(", std::string("(version: \"\xFF\")")};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto folder = dir / ("m" + std::to_string(i));
    dir.write("m" + std::to_string(i) + "/mod.ron", cases[i]);
    const auto offered = offer_mod(offering, folder, ModKind::session, std::nullopt);
    ASSERT_FALSE(offered.has_value()) << cases[i];
    EXPECT_EQ(offered.error().message(), (folder / "mod.ron").string()) << offered.error().full();
    // The outer message is only the path of the file; a chain longer than one means that the cause
    // is kept beneath it.
    EXPECT_GT(offered.error().chain().size(), 1u);
  }
  EXPECT_TRUE(offering.mods.empty());
}

// A client mod's mod.ron is held to the limit of a mod's text files, judged before it is read, and
// a pipe at its name is refused rather than waited on.
TEST_F(OfferingTest, AHugeModRonOrAPipeIsRefusedBeforeItIsRead) {
  // The size is 2^30 bytes, the 1073741824 in the expected message and far above the limit of 1
  // MiB.
  testkit::write_sparse_file(dir / "huge/mod.ron", std::uint64_t{1} << 30);
  const auto huge = offer_mod(offering, dir / "huge", ModKind::session, std::nullopt);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().full(),
            (dir / "huge/mod.ron").string() + ": 1073741824 bytes, more than the 1 MiB that such a file may hold");
  // Opening a pipe to read normally blocks until something opens it to write, so a change that
  // opened mod.ron before looking at its type could make this test hang rather than fail.
  const testkit::NamedPipe pipe(dir / "piped/mod.ron");
  const auto piped = offer_mod(offering, dir / "piped", ModKind::session, std::nullopt);
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error().full(), pipe.path().string() + ": not a file");
  EXPECT_TRUE(offering.mods.empty());
}

// The id is the name of the mod's own folder, so two folders called hud clash although their
// parents differ. The refusal leaves the first mod in place and adds nothing.
TEST_F(OfferingTest, TwoModsOfOneIdAreRefused) {
  dir.write("one/hud/mod.ron", "()");
  dir.write("two/hud/mod.ron", "()");
  ASSERT_TRUE(offer_mod(offering, dir / "one/hud", ModKind::session, std::nullopt).has_value());
  const auto second = offer_mod(offering, dir / "two/hud", ModKind::session, std::nullopt);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "hud: offered twice");
  EXPECT_EQ(offering.mods.size(), 1u);
}

TEST_F(OfferingTest, OfferedRecordAndLogLine) {
  dir.write("cm/hud/mod.ron", "(version: \"1.0\")");
  // The mod.ron above is 16 bytes long and the script is empty, so the three files add up to
  // 3,250,585 bytes. That is just under 3.1 MiB (3,250,585.6 bytes): the log line shows 3.1 only
  // if the size is rounded, as cutting it off would give 3.0.
  dir.write("cm/hud/images/a.png", std::string(3'250'585 - 16, 'a'));
  dir.write("cm/hud/scripts/x.luau", "");
  core::log::CaptureSink sink;
  ASSERT_EQ(*build_offering(offering, dir / "cm", dir / "offer"), 1u);
  const auto& mod = offering.mods[0];
  EXPECT_EQ(mod.offered.size, 3'250'585u);
  EXPECT_EQ(mod.offered.files, 3u);
  EXPECT_EQ(mod.offered.kind, ModKind::session);
  EXPECT_EQ(*mod.manifest_bytes, protocol::encode_mod_manifest(mod.manifest));
  // The offered digest is the hash of the encoded manifest, not of the mod's files; a file counts
  // through its entry in the manifest.
  EXPECT_EQ(mod.offered.digest, sha256_of(*mod.manifest_bytes));
  EXPECT_TRUE(sink.contains("offering session mod hud 1.0 (3 files, 3.1 MiB)")) << sink.texts().front();
  EXPECT_TRUE(std::filesystem::exists(dir / "offer/hud-session.bin"));
}

TEST_F(OfferingTest, ModTextInLogLinesIsEscaped) {
  // The file holds a backslash and an n, which the reader of mod.ron turns into a real line break.
  // Written raw, the version would begin a second log line that looks like a record of its own.
  dir.write("cm/hud/mod.ron", "(version: \"1\\n[error] forged\")");
  core::log::CaptureSink sink;
  ASSERT_EQ(*build_offering(offering, dir / "cm", std::nullopt), 1u);
  EXPECT_TRUE(sink.contains("offering session mod hud \"1\\n[error] forged\" (1 files, 0.0 MiB)"))
      << sink.texts().front();
  // Plain text passes unchanged, without quotes; text that needs an escape is put in quotes as a
  // whole.
  EXPECT_EQ(log_text("1.2.3"), "1.2.3");
  EXPECT_EQ(log_text("a\"b"), "\"a\\\"b\"");
}

TEST_F(OfferingTest, FilesOfNoByteOneByteAndSeveralPieces) {
  dir.write("cm/m/mod.ron", "()");
  dir.write("cm/m/images/empty.png", "");
  dir.write("cm/m/images/one.png", "1");
  {
    // The inner scope closes the file, and so flushes it, before the build reads it. Seeking and
    // then putting one byte gives a size one above the offset: pieces_above + piece_size + 6, with
    // zeros in the gap.
    std::ofstream big(dir / "cm/m/images/big.png", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(pieces_above + piece_size + 5));
    big.put('\0');
  }
  const auto count = build_offering(offering, dir / "cm", std::nullopt);
  ASSERT_TRUE(count.has_value()) << count.error().full();
  ASSERT_EQ(*count, 1u);
  const auto& mod = offering.mods[0];
  ASSERT_EQ(mod.manifest.files.size(), 4u);
  // Files stand in the manifest in order of path: images/big.png, images/empty.png,
  // images/one.png, then mod.ron. The indexes below rely on it.
  EXPECT_EQ(mod.manifest.files[0].path, "images/big.png");
  EXPECT_EQ(mod.manifest.files[0].blobs.size(), 10u);  // nine whole pieces and one of six bytes
  EXPECT_EQ(mod.manifest.files[1].size, 0u);
  EXPECT_EQ(mod.manifest.files[1].hash, sha256_of({}));
  EXPECT_EQ(mod.manifest.files[2].size, 1u);
  EXPECT_EQ(mod.manifest.files[3].path, "mod.ron");
  // The 6 is the tail of big.png, the 1 is one.png and the 2 is the "()" of mod.ron; empty.png
  // adds nothing to the size but still counts as a file.
  EXPECT_EQ(mod.offered.size, pieces_above + piece_size + 6 + 1 + 2);
  EXPECT_EQ(mod.offered.files, 4u);
  EXPECT_EQ(mod.offered.version, "0.0.0");
  const auto decoded = protocol::decode_mod_manifest(*mod.manifest_bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, mod.manifest);
}

TEST_F(OfferingTest, TheDigestFollowsTheManifest) {
  dir.write("a/m/mod.ron", "(version: \"1\")");
  dir.write("a/m/images/x.png", "x");
  // Each call offers the folder into a fresh offering, because the same id twice in one would be
  // refused. EXPECT is used since ASSERT cannot stand in a lambda that returns a value, and at(0)
  // throws if the offer failed.
  const auto digest = [&]() {
    Offering fresh = offering_with_key();
    EXPECT_TRUE(offer_mod(fresh, dir / "a/m", ModKind::session, std::nullopt).has_value());
    return fresh.mods.at(0).offered.digest;
  };
  const auto first = digest();
  EXPECT_EQ(digest(), first);
  // From here each step alters the folder once and compares with the digest just before it: other
  // content of equal length, another length, another path, one more file (an empty one) and
  // another version.
  dir.write("a/m/images/x.png", "y");
  const auto content = digest();
  EXPECT_NE(content, first);
  dir.write("a/m/images/x.png", "yy");
  const auto length = digest();
  EXPECT_NE(length, content);
  std::filesystem::rename(dir / "a/m/images/x.png", dir / "a/m/images/z.png");
  const auto path = digest();
  EXPECT_NE(path, length);
  dir.write("a/m/images/w.png", "");
  const auto set = digest();
  EXPECT_NE(set, path);
  dir.write("a/m/mod.ron", "(version: \"2\")");
  EXPECT_NE(digest(), set);
  // Files that are not offered change nothing.
  const auto before = digest();
  dir.write("a/m/readme.txt", "notes");
  EXPECT_EQ(digest(), before);
}

TEST_F(OfferingTest, SignedOfferCarriesTheOfferingAndVerifies) {
  dir.write("cm/a/mod.ron", "()");
  dir.write("cm/b/mod.ron", "()");
  ASSERT_EQ(*build_offering(offering, dir / "cm", std::nullopt), 2u);
  // The mirrors and the served blobs are filled in by hand here, after the build, to see that both
  // are carried into the offer unchanged.
  offering.mirrors = {"https://m.example/"};
  offering.served = {offering.mods[1].offered.digest};
  std::array<std::uint8_t, 32> challenge{};
  challenge.fill(4);
  const std::vector<std::string> world = {"streets@1"};
  const auto offer = make_signed_offer(offering, challenge, "Test server", world);
  EXPECT_EQ(offer.offer.server_key, offering.key->public_key);
  EXPECT_EQ(offer.offer.server_name, "Test server");
  EXPECT_EQ(offer.offer.session_mods, world);
  ASSERT_EQ(offer.offer.mods.size(), 2u);
  EXPECT_EQ(offer.offer.mods[0], offering.mods[0].offered);
  EXPECT_EQ(offer.offer.mirrors, offering.mirrors);
  EXPECT_EQ(offer.offer.blobs, offering.served);
  // The signed message is built again from the challenge and the offer, as a receiver would do,
  // and checked against the public key; libsodium returns 0 for a valid signature.
  const auto message = protocol::offer_signing_message(challenge, offer.offer);
  EXPECT_EQ(crypto_sign_verify_detached(offer.signature.data(), message.data(), message.size(),
                                        offering.key->public_key.data()),
            0);
  // The challenge goes into the signed message but not into the offer: changing one byte leaves
  // the offer equal and alters the signature, so a signature answers one challenge only.
  challenge[0] = 5;
  const auto other = make_signed_offer(offering, challenge, "Test server", world);
  EXPECT_EQ(other.offer, offer.offer);
  EXPECT_NE(other.signature, offer.signature);
  // No world mods: an empty list.
  EXPECT_TRUE(make_signed_offer(offering, challenge, "x", {}).offer.session_mods.empty());
}

}  // namespace
}  // namespace brenvik::net::modsync
