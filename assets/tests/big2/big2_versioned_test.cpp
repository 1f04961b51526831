/*
 * Tests that read_versioned matches a form's magic, unpacks a zstd payload, and hands back the
 * version together with the bytes that hold it. Inputs are built by laying a version word and
 * optional text behind a magic, plain or compressed, and some are then cut or overwritten.
 * Failures are compared through the error chain, whose texts name the form's file and the versions
 * it accepts.
 */
#include "brenvik/assets/big2/versioned.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/world/zstd.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;
using testkit::world::Payload;
using testkit::world::versioned_file;
using Chain = std::vector<std::string>;

// The version is the first four bytes of the body, and the bytes a read returns still include it:
// a version plus "rest" makes 8.
Bytes body_with_version(std::uint32_t version, std::string_view rest = "") {
  ByteWriter w;
  w.u32(version).raw(rest);
  return w.take();
}

TEST(ReadVersioned, RefusesWrongMagicsMissingAndOutOfRangeVersions) {
  struct Case {
    Bytes file;
    const VersionedForm* form;
    std::string message;
  };
  // The first two rows stop 0 and 3 bytes into the four-byte version, the third inside the magic
  // itself. The 8-byte magics are given with an explicit length, since a NUL at the end would
  // otherwise be lost in the conversion from a literal. One differing character is enough to be
  // refused.
  const Case cases[] = {
      {Bytes{'B', 'I', 'G', '2'}, &groups_form, "groups.dat: no version"},
      {Bytes{'B', 'I', 'G', '2', 1, 0, 0}, &groups_form, "groups.dat: no version"},
      {Bytes{'B', 'I', 'G'}, &groups_form, "groups.dat: not a BIG2 file"},
      {Bytes{'B', 'I', 'G', 0, 1, 0, 0, 0}, &groups_form, "groups.dat: not a BIG2 file"},
      {versioned_file("BIG2", body_with_version(0), Payload::plain), &groups_form,
       "groups.dat: BIG2 version 0 (this build reads 1 to 1)"},
      {versioned_file("BIG2", body_with_version(2), Payload::zstd), &groups_form,
       "groups.dat: BIG2 version 2 (this build reads 1 to 1)"},
      {versioned_file("TRN2", body_with_version(3), Payload::plain), &traffic_form,
       "trafficnetwork.dat: BIG2 version 3 (this build reads 1 to 2)"},
      {versioned_file("TRN2", body_with_version(0xFFFFFFFF), Payload::plain), &traffic_form,
       "trafficnetwork.dat: BIG2 version 4294967295 (this build reads 1 to 2)"},
      {versioned_file(std::string_view("carclu2x", 8), body_with_version(1), Payload::plain), &car_clusters_form,
       "carclusters.bin: not a BIG2 file"},
      {versioned_file(std::string_view("carclus\0", 8), body_with_version(1), Payload::plain), &car_clusters_form,
       "carclusters.bin: not a BIG2 file"},
  };
  for (const auto& c : cases) {
    auto body = read_versioned(c.file, *c.form);
    ASSERT_FALSE(body) << c.message;
    EXPECT_EQ(body.error().chain(), Chain{c.message});
  }
}

TEST(ReadVersioned, AcceptsEveryVersionUpToTheMaximum) {
  for (std::uint32_t version : {1u, 2u}) {
    for (auto payload : {Payload::plain, Payload::zstd}) {
      auto body = read_versioned(versioned_file("TRN2", body_with_version(version, "rest"), payload), traffic_form);
      ASSERT_TRUE(body) << body.error().full();
      EXPECT_EQ(body->version, version);
      EXPECT_EQ(body->bytes.size(), 8u);
      // Unpacking needs a buffer of its own, so the zstd body owns its bytes and the plain one
      // does not.
      EXPECT_EQ(body->bytes.is_owned(), payload == Payload::zstd);
    }
  }
}

TEST(ReadVersioned, APlainPayloadBorrowsTheCallersBytesAfterTheMagic) {
  const Bytes file = versioned_file(std::string_view("carclu2\0", 8), body_with_version(1, "xyz"), Payload::plain);
  auto body = read_versioned(file, car_clusters_form);
  ASSERT_TRUE(body) << body.error().full();
  EXPECT_FALSE(body->bytes.is_owned());
  // The body starts right behind the 8-byte magic inside the caller's buffer, so `file` has to
  // outlive `body`.
  EXPECT_EQ(body->bytes.data(), file.data() + 8);
  EXPECT_EQ(body->bytes.size(), file.size() - 8);
}

TEST(ReadVersioned, WrapperFailuresNameTheForm) {
  Bytes truncated = versioned_file("BIG2", body_with_version(1, "some groups body text"), Payload::zstd);
  truncated.resize(truncated.size() - 3);
  auto cut = read_versioned(truncated, groups_form);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().chain(), (Chain{"groups.dat", "zstd", "incomplete frame"}));

  Bytes damaged = truncated;
  damaged.resize(8);  // magic and the frame magic, then a broken frame header
  damaged.insert(damaged.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  auto bad = read_versioned(damaged, groups_form);
  ASSERT_FALSE(bad);
  // The innermost text is left open here; the number of links and the two outer ones are pinned.
  ASSERT_EQ(bad.error().chain().size(), 3u);
  EXPECT_EQ(bad.error().chain()[0], "groups.dat");
  EXPECT_EQ(bad.error().chain()[1], "zstd");
}

TEST(ReadVersioned, AZstdBodyShorterThanAVersionFails) {
  // The frame unpacks to two bytes, two short of a version. The error is therefore the same as for
  // a plain file and carries no "zstd" link.
  auto body = read_versioned(versioned_file("BIG2", Bytes{1, 0}, Payload::zstd), groups_form);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().chain(), Chain{"groups.dat: no version"});
}

}  // namespace
}  // namespace brenvik::assets
