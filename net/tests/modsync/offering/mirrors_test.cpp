// Publishing into a folder that brenvik-mirror serves, fetching every blob back, and the mirror
// checks over HTTPS through an nginx TLS front that trusts a certificate made for the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/net/modsync/offer/hex.hpp"
#include "brenvik/net/modsync/offering/blobs.hpp"
#include "brenvik/net/modsync/offering/mirrors.hpp"
#include "servers.hpp"

namespace brenvik::net::modsync {
namespace {

namespace fs = std::filesystem;

Offering offering_with_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(13);
  Offering offering;
  offering.key = std::make_shared<const ServerKey>(server_key_from_seed(seed));
  return offering;
}

// Keeps the order in which the records were logged, which the tests rely on when they match a
// warning to a mod by its index.
std::vector<std::string> warnings(const core::log::CaptureSink& sink) {
  std::vector<std::string> texts;
  for (const auto& record : sink.records())
    if (record.level == core::log::Level::warn) texts.push_back(record.text);
  return texts;
}

// Builds an offering of three mods, found as mod(0) to mod(2) for a, b and c, with nothing
// published or served yet. An empty file and a one-byte file shared by a and b cover the edge
// cases of publishing.
class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1", 1);
    // The info level lets warnings through to the capture sink, and several tests count them.
    core::log::set_filter(core::log::parse_filter("", core::log::Level::info));
    dir.write("cm/a/mod.ron", "(version: \"1\")");
    dir.write("cm/a/images/empty.png", "");
    dir.write("cm/a/images/one.png", "1");
    dir.write("cm/a/scripts/main.luau", std::string(100'000, 'm'));
    dir.write("cm/b/mod.ron", "(version: \"2\")");
    dir.write("cm/b/images/one.png", "1");
    dir.write("cm/c/mod.ron", "()");
    ASSERT_EQ(*build_offering(offering, dir / "cm", std::nullopt), 3u);
  }
  const OfferingMod& mod(std::size_t i) const { return offering.mods.at(i); }

  testkit::TempDir dir;
  Offering offering = offering_with_key();
};

TEST_F(MirrorTest, PublishedBlobsAreServedByTheMirrorProgram) {
  const auto published = publish_blobs(offering, dir / "pub");
  ASSERT_TRUE(published.has_value()) << published.error().full();
  test::MirrorProgram mirror(dir / "pub");
  ASSERT_NE(mirror.port(), 0);
  // Duplicates are kept on purpose: three manifests plus 4, 2 and 1 files make ten names for nine
  // distinct blobs.
  std::vector<Sha256> names;
  for (const auto& m : offering.mods) {
    names.push_back(m.offered.digest);
    for (const auto& file : m.manifest.files) names.push_back(file.hash);
  }
  std::uint64_t fetched_bytes = 0;
  for (const auto& name : names) {
    const auto body = test::http_get("http://127.0.0.1:" + std::to_string(mirror.port()) + "/blobs/" + hex32(name));
    ASSERT_TRUE(body.has_value()) << hex32(name);
    EXPECT_EQ(sha256_of(std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size())), name);
    fetched_bytes += body->size();
  }
  // A manifest blob fetched back decodes to the mod's manifest.
  const auto manifest_blob =
      test::http_get("http://127.0.0.1:" + std::to_string(mirror.port()) + "/blobs/" + hex32(mod(0).offered.digest));
  ASSERT_TRUE(manifest_blob.has_value());
  const auto decoded = protocol::decode_mod_manifest(
      std::span(reinterpret_cast<const std::uint8_t*>(manifest_blob->data()), manifest_blob->size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, mod(0).manifest);
  // Three manifests and six files; the blob "1" is shared by two mods and published once.
  EXPECT_EQ(published->count, 9u);
  // The shared blob "1" is one byte long and is fetched twice but published once, which is the
  // whole difference between the two sums.
  EXPECT_EQ(published->bytes + 1, fetched_bytes);
}

TEST_F(MirrorTest, OpeningRefusesPlainHttp) {
  const auto mirror = open_mirror("http://127.0.0.1:1");
  ASSERT_FALSE(mirror.has_value());
  EXPECT_EQ(mirror.error().message(), "http://127.0.0.1:1: a mirror must be https://");
  const std::vector<std::string> urls = {"https://127.0.0.1:1", "HTTPS://x"};
  const auto checked = check_mirrors(offering, urls);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), "HTTPS://x: a mirror must be https://");
  EXPECT_TRUE(offering.served.empty());
}

TEST_F(MirrorTest, TrailingSlashesAreTrimmedForRequests) {
  // Both slashes have to go, because blob_url adds "/blobs/" itself and would otherwise produce a
  // doubled "/".
  auto mirror = open_mirror("https://m.example//");
  ASSERT_TRUE(mirror.has_value());
  EXPECT_EQ(mirror->url(), "https://m.example");
  EXPECT_EQ(mirror->blob_url(mod(0).offered.digest), "https://m.example/blobs/" + hex32(mod(0).offered.digest));
}

// With no mirror to hold them, all mods fall to the server itself, listed in the order of
// offering.mods.
TEST_F(MirrorTest, WithoutMirrorsEveryModIsServed) {
  ASSERT_TRUE(check_mirrors(offering, {}).has_value());
  EXPECT_TRUE(offering.mirrors.empty());
  EXPECT_EQ(offering.served, (std::vector<Sha256>{mod(0).offered.digest, mod(1).offered.digest, mod(2).offered.digest}));
}

TEST_F(MirrorTest, AClosedPortIsAnErrorAndADeadMirrorIsAskedOnce) {
  const std::string closed = "https://127.0.0.1:" + std::to_string(test::free_port());
  auto mirror = open_mirror(closed);
  // Opening succeeds although nothing listens on the port, so the connection failure shows up only
  // when a blob is checked.
  ASSERT_TRUE(mirror.has_value());
  const auto answer = check_mirror_blob(*mirror, mod(0).offered.digest);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), mirror->blob_url(mod(0).offered.digest));
  // The message is just the blob's URL. The cause is the second link of the chain, so full() is
  // needed to see why a check failed.
  EXPECT_EQ(answer.error().chain().size(), 2u);

  // A mirror that drops every connection costs one connection, not one per mod.
  test::DroppingListener dropping;
  const std::string dead = "https://127.0.0.1:" + std::to_string(dropping.port());
  core::log::CaptureSink sink;
  const std::vector<std::string> urls = {dead};
  ASSERT_TRUE(check_mirrors(offering, urls).has_value());
  // One connection but three warnings: the first failure is remembered and reported again for the
  // other mods.
  EXPECT_EQ(dropping.accepted(), 1);
  const auto warned = warnings(sink);
  ASSERT_EQ(warned.size(), 3u);
  for (std::size_t i = 0; i < warned.size(); ++i) {
    EXPECT_TRUE(warned[i].starts_with("mirror " + dead + ": " + dead + "/blobs/" + hex32(mod(i).offered.digest) + ": "))
        << warned[i];
  }
  // Compares the text after the last ": ", which is the cause. It must be the same for the second
  // mod because no new request was made for it.
  EXPECT_EQ(warned[1].substr(warned[1].rfind(": ")), warned[0].substr(warned[0].rfind(": ")));
  // A mirror that cannot be reached is a warning and not an error: the call succeeds, the mirror
  // is left out, and the server serves all three mods itself.
  EXPECT_TRUE(offering.mirrors.empty());
  EXPECT_EQ(offering.served.size(), 3u);
}

// Puts a TLS front before a real mirror program. The two are optional members because each can
// start only once the step before it is done. Members are destroyed in reverse order, so the front
// stops before the mirror, and both before the base class removes the folder they use.
class TlsMirrorTest : public MirrorTest {
 protected:
  void SetUp() override {
    // Has to come first: the skip returns from SetUp and the test body does not run, so the empty
    // optionals are not dereferenced.
    if (const auto why = test::TlsFront::unavailable()) GTEST_SKIP() << "no TLS front: " << *why;
    MirrorTest::SetUp();
    // Mods a and b are published; c is not.
    Offering published = offering_with_key();
    // Publishes from a separate offering, so the one under test keeps its empty mirrors and served
    // lists. The digests must match those build_offering gave the same folders, as the tests look
    // blobs up by mod(i).
    ASSERT_TRUE(offer_mod(published, dir / "cm/a", ModKind::session, std::nullopt).has_value());
    ASSERT_TRUE(offer_mod(published, dir / "cm/b", ModKind::session, std::nullopt).has_value());
    ASSERT_TRUE(publish_blobs(published, dir / "pub").has_value());
    mirror.emplace(dir / "pub");
    ASSERT_NE(mirror->port(), 0);
    // The front needs the mirror's port to pass requests on, so the mirror must already be
    // running.
    front.emplace(mirror->port());
    ASSERT_TRUE(front->running());
    options.extra_root_pem = front->certificate_pem();
  }
  // Opens the mirror with the test's certificate trusted, then asks for one blob. The result has
  // three outcomes: true when the blob is there, false when the mirror says it is not, and an
  // error when neither can be told.
  core::Result<bool> check(const std::string& url, const Sha256& sha256) {
    auto opened = open_mirror(url, options);
    if (!opened) return std::unexpected(opened.error());
    return check_mirror_blob(*opened, sha256);
  }

  std::optional<test::MirrorProgram> mirror;
  std::optional<test::TlsFront> front;
  MirrorOptions options;
};

TEST_F(TlsMirrorTest, PresentMissingAndWrongSizedBlobs) {
  const std::string url = front->url(front->port());
  const auto present = check(url, mod(0).offered.digest);
  ASSERT_TRUE(present.has_value()) << present.error().full();
  EXPECT_TRUE(*present);
  const auto missing = check(url, mod(2).offered.digest);
  ASSERT_TRUE(missing.has_value()) << missing.error().full();
  // A 404 is a proper answer, not an error: mod c was not published, so the value is false.
  EXPECT_FALSE(*missing);
  // Only the status counts: a blob of the wrong size still answers 200.
  const auto blob = dir / "pub/blobs" / hex32(mod(1).offered.digest);
  ASSERT_TRUE(core::write_file_atomic(blob, std::string_view("short")).has_value());
  const auto wrong_size = check(url, mod(1).offered.digest);
  ASSERT_TRUE(wrong_size.has_value());
  EXPECT_TRUE(*wrong_size);
  // With a trailing "/" the request has no doubled "/".
  EXPECT_TRUE(*check(url + "/", mod(0).offered.digest));
}

TEST_F(TlsMirrorTest, CertificatesAreChecked) {
  // Opened without the fixture's options, so the front's certificate is unknown. Opening still
  // succeeds, and the refusal comes with the first request.
  auto mirror_without_root = open_mirror(front->url(front->port()));
  ASSERT_TRUE(mirror_without_root.has_value());
  const auto refused = check_mirror_blob(*mirror_without_root, mod(0).offered.digest);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().full().find("certificate"), std::string::npos) << refused.error().full();
}

TEST_F(TlsMirrorTest, RedirectsOnlyToHttps) {
  // The redirect leads to another https address that has the blob, and the final status is the one
  // that counts.
  const auto redirected = check(front->url(front->redirect_port()), mod(0).offered.digest);
  ASSERT_TRUE(redirected.has_value()) << redirected.error().full();
  EXPECT_TRUE(*redirected);
  const auto to_plain = check(front->url(front->plain_redirect_port()), mod(0).offered.digest);
  ASSERT_FALSE(to_plain.has_value());
  // This text and the one for the redirect loop are matched word for word, so other wording from
  // the HTTP library would fail the test even if the behaviour stayed the same.
  EXPECT_NE(to_plain.error().full().find("Protocol \"http\" not supported"), std::string::npos) << to_plain.error().full();
  // A redirect loop ends after three redirects.
  const auto loop = check(front->url(front->loop_port()), mod(0).offered.digest);
  ASSERT_FALSE(loop.has_value());
  EXPECT_NE(loop.error().full().find("Maximum (3) redirects followed"), std::string::npos) << loop.error().full();
  // A 500 tells neither that the blob is there nor that it is missing, so it is reported as an
  // error and not as false.
  const auto status = check(front->url(front->error_port()), mod(0).offered.digest);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().full(),
            front->url(front->error_port()) + "/blobs/" + hex32(mod(0).offered.digest) + ": HTTP 500");
}

TEST_F(TlsMirrorTest, ChecksFillMirrorsAndServedInOrder) {
  test::DroppingListener dropping;
  const std::string dead = "https://127.0.0.1:" + std::to_string(dropping.port());
  const std::string failing = front->url(front->error_port());
  const std::string good = front->url(front->port()) + "/";
  const std::string second = front->url(front->redirect_port());
  // The order matters: each mod is tried against the mirrors from left to right until one holds
  // it. Mods a and b stop at the third URL, while c goes through all four.
  const std::vector<std::string> urls = {dead, failing, good, second};
  core::log::CaptureSink sink;
  ASSERT_TRUE(check_mirrors(offering, urls, options).has_value());
  // a and b: dead, 500, then held by the good mirror; c: held by none, so served.
  EXPECT_EQ(offering.served, std::vector<Sha256>{mod(2).offered.digest});
  // The second mirror is listed although it does not hold c either, so a mirror need not hold a
  // mod to be kept. URLs are kept as given, with the trailing "/" of the good one.
  EXPECT_EQ(offering.mirrors, (std::vector<std::string>{good, second}));
  EXPECT_EQ(offering.mods.size(), 3u);
  EXPECT_EQ(dropping.accepted(), 1);
  const auto warned = warnings(sink);
  // Two failing mirrors times three mods. Warnings come mod by mod, so for mod m the dead mirror's
  // is at 2 * m and the failing one's at 2 * m + 1: mod c has 4 and 5.
  ASSERT_EQ(warned.size(), 6u);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_TRUE(warned[2 * m].starts_with("mirror " + dead + ": ")) << warned[2 * m];
    EXPECT_EQ(warned[2 * m + 1],
              "mirror " + failing + ": " + failing + "/blobs/" + hex32(mod(m).offered.digest) + ": HTTP 500");
  }
  // Has to run after check_mirrors, which decides the served list that the map is built from. Only
  // c's blobs are entered, as the good mirror holds a and b.
  fill_blob_map(offering);
  EXPECT_TRUE(offering.blobs.contains(mod(2).offered.digest));
  EXPECT_FALSE(offering.blobs.contains(mod(0).offered.digest));
}

TEST_F(TlsMirrorTest, AMirrorAfterOneThatHoldsEverythingIsNeverAsked) {
  // Mod c is not on the first mirror, so leaving it in would send the check on to the second one.
  offering.mods.pop_back();  // only the published mods a and b
  const std::vector<std::string> urls = {front->url(front->port()), front->url(front->error_port())};
  core::log::CaptureSink sink;
  ASSERT_TRUE(check_mirrors(offering, urls, options).has_value());
  EXPECT_TRUE(offering.served.empty());
  EXPECT_EQ(offering.mirrors, std::vector<std::string>{urls[0]});
  // The second URL answers 500, which would log a warning if it were asked. No warnings therefore
  // shows that the search stopped at the first mirror.
  EXPECT_TRUE(warnings(sink).empty());
}

TEST_F(TlsMirrorTest, AMissAtOneMirrorAndAHitAtTheNext) {
  // Mirror A (the 404 for c comes from the mirror behind the redirect) then mirror B holding it.
  dir.write("pub2/blobs/" + hex32(mod(2).offered.digest), std::string_view(
      reinterpret_cast<const char*>(mod(2).manifest_bytes->data()), mod(2).manifest_bytes->size()));
  // The second folder holds only c's manifest blob and none of its files, which is enough here
  // because a mod is looked up by its manifest digest.
  test::MirrorProgram other(dir / "pub2");
  test::TlsFront other_front(other.port());
  ASSERT_TRUE(other_front.running());
  MirrorOptions both;
  // Each front has its own certificate, so the two PEM texts are joined to trust both.
  both.extra_root_pem = front->certificate_pem() + other_front.certificate_pem();
  Offering just_c = offering_with_key();
  ASSERT_TRUE(offer_mod(just_c, dir / "cm/c", ModKind::session, std::nullopt).has_value());
  const std::vector<std::string> urls = {front->url(front->port()), other_front.url(other_front.port())};
  ASSERT_TRUE(check_mirrors(just_c, urls, both).has_value());
  EXPECT_TRUE(just_c.served.empty());
  // The first mirror stays in the list although it lacks c, since a miss is an answer and not a
  // failure.
  EXPECT_EQ(just_c.mirrors, urls);
}

}  // namespace
}  // namespace brenvik::net::modsync
