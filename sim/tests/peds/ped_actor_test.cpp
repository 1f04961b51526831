/*
 * Builds small discs in a temporary directory, with actor files put together chunk by chunk, and
 * reads them back as actor records, profiles and body tables. The bytes run from actor_bytes
 * through text into disc_with, which writes the disc, opens it and hands back a file system for
 * the loaders. The body-part tests need no disc: parts_of parses the same bytes straight from
 * memory. In each disc test the TempDir is declared before the file system, so it is destroyed
 * after it.
 */
#include "brenvik/sim/peds/ped_actor.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/testkit/actor/actor_chunks.hpp"
#include "brenvik/testkit/actor/humanoid.hpp"
#include "brenvik/testkit/models/bnt_file.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::sim {
namespace {

using testkit::Bytes;

// An actor file with the humanoid's skeleton and the given raw profile and body-part chunks.
Bytes actor_bytes(std::optional<Bytes> profile, std::optional<Bytes> blod = std::nullopt) {
  testkit::BntFileWriter file;
  // The skeleton chunk goes into every file; the other two depend on their optionals. An optional
  // holding empty Bytes still writes a chunk, one without data, while nullopt writes none. The
  // body tests below rely on that difference.
  const auto skeleton = testkit::skeleton_chunk(testkit::humanoid_skeleton("PED_BODY"));
  file.chunk("AN_hir", skeleton.data, skeleton.value);
  if (profile) file.chunk("AI_prof", *profile);
  if (blod) file.chunk("AN_blod", *blod);
  return file.finish();
}

// A profile of `size` bytes whose bytes 4 and 5 are `b4` and `b5`.
Bytes profile_bytes(std::size_t size, std::uint8_t b4 = 7, std::uint8_t b5 = 2) {
  // The 0xEE filler makes bytes that were not set on purpose easy to spot in a result. Bytes 4 and
  // 5 are set together or not at all: a size of 5 or less has no index 5, so such a profile stays
  // pure filler.
  Bytes p(size, 0xEE);
  if (size > 5) {
    p[4] = b4;
    p[5] = b5;
  }
  return p;
}

// The disc writer takes file contents as strings. Copying by iterators keeps zero bytes, where
// building from a C string would stop at the first one.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The mods are not written to the disc: their directories stay where the caller made them and are
// only handed to build_asset_fs. The disc is moved into the file system, which is then moved out
// to the caller.
assets::AssetFs disc_with(const testkit::TempDir& dir, const testkit::patches::ArchiveFiles& files,
                          std::span<const assets::ModPakDirs> mods = {}) {
  testkit::patches::write_table_disc(dir / "disc", files);
  auto disc = assets::open_disc(dir / "disc");
  EXPECT_TRUE(disc) << disc.error().full();
  auto fs = assets::build_asset_fs(std::move(*disc), mods);
  EXPECT_TRUE(fs) << fs.error().full();
  return std::move(*fs);
}

TEST(LoadActorRecord, TheProfileSetsTheSmallNumbersOnlyWhenItHas16Bytes) {
  struct Case {
    std::optional<std::size_t> profile_size;
    std::uint8_t health, flags;
  };
  // Only a size of exactly 16 counts: byte 4 then gives flags 7 and byte 5 gives health 2. One
  // byte less, one byte more, an empty chunk and no chunk at all end alike, with health 1 and
  // flags 39, which is 0x27.
  const std::vector<Case> cases = {{16, 2, 7}, {15, 1, 39}, {17, 1, 39}, {0, 1, 39}, {std::nullopt, 1, 39}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile_size ? std::to_string(*c.profile_size) : "none");
    testkit::TempDir dir;
    const auto fs = disc_with(
        dir, {{"cast/Ped_Male_03.bnt",
               text(actor_bytes(c.profile_size ? std::optional(profile_bytes(*c.profile_size)) : std::nullopt))}});
    const auto model = load_actor_record(fs, "cast/Ped_Male_03.bnt");
    ASSERT_TRUE(model) << model.error().full();
    // The file was asked for with capitals, but the record keeps the path in lower case.
    EXPECT_EQ(model->path, "cast/ped_male_03.bnt");
    EXPECT_EQ(model->health, c.health);
    EXPECT_EQ(model->flags, c.flags);
    EXPECT_FALSE(model->woman);
  }
}

TEST(LoadActorRecord, FemaleInAnyCaseMakesAWoman) {
  // The word stands at the start, in the middle and at the end of the file name, each time in a
  // different mix of cases.
  for (const char* path : {"cast/FEMALE_shopper.bnt", "cast/Extra_Female_Walker.bnt", "cast/mod_fEmAlE.bnt"}) {
    SCOPED_TRACE(path);
    testkit::TempDir dir;
    const auto fs = disc_with(dir, {{path, text(actor_bytes(std::nullopt))}});
    const auto model = load_actor_record(fs, path);
    ASSERT_TRUE(model) << model.error().full();
    EXPECT_TRUE(model->woman);
    EXPECT_EQ(model->look, 0x2001u);
  }
}

TEST(LoadActorRecord, AnUnreadableActorFailsWithItsPathAndAnUnparsableOneHasNoProfile) {
  testkit::TempDir dir;
  const auto fs = disc_with(dir, {{"cast/broken.bnt", "not an actor at all"}});
  const auto missing = load_actor_record(fs, "cast/missing.bnt");
  ASSERT_FALSE(missing);
  // The outermost message is the bare path. Below it lies one more entry, the root cause, which
  // has to name the path as well.
  EXPECT_EQ(missing.error().message(), "cast/missing.bnt");
  ASSERT_EQ(missing.error().chain().size(), 2u);
  EXPECT_NE(missing.error().root_cause().find("cast/missing.bnt"), std::string::npos);

  const auto broken = load_actor_record(fs, "cast/broken.bnt");
  // Bytes that do not parse are no error for the record, unlike a file that cannot be read. The
  // record falls back to health 1 and flags 0x27, and the profile lookup gives nothing.
  ASSERT_TRUE(broken) << broken.error().full();
  EXPECT_EQ(broken->health, 1);
  EXPECT_EQ(broken->flags, 0x27);
  EXPECT_FALSE(memo_actor_profile(fs, "cast/broken.bnt"));

  // Both give the default body table.
  for (const char* path : {"cast/missing.bnt", "cast/broken.bnt"}) {
    const game::BodyHealth body = load_actor_body(fs, path);
    EXPECT_EQ(body.parts.size(), game::new_body_health().parts.size()) << path;
  }
}

TEST(LoadActorRecord, TheProfileIsReadOncePerPath) {
  testkit::TempDir dir;
  const auto mod = dir / "mod";
  std::filesystem::create_directories(mod / "cast");
  // Rewrites the mod's file in place. The stream is a temporary, so it is flushed and closed at
  // the end of the statement, before the next load reads the file.
  const auto write = [&](std::uint8_t b4, std::uint8_t b5, std::size_t parts) {
    std::vector<testkit::BlodRecordSpec> records(parts);
    std::ofstream(mod / "cast" / "ped.bnt", std::ios::binary | std::ios::trunc)
        << text(actor_bytes(profile_bytes(16, b4, b5), testkit::blod_chunk(records)));
  };
  write(7, 2, 1);
  // The file lives in a mod directory and the disc is given no files, so its contents can change
  // after the file system is built.
  const std::vector<assets::ModPakDirs> mods = {{"m", mod, std::nullopt}};
  const auto fs = disc_with(dir, {}, mods);
  const auto first = load_actor_record(fs, "cast/ped.bnt");
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(first->health, 2);
  write(9, 8, 3);  // a new profile and three body parts
  const auto second = load_actor_record(fs, "cast/ped.bnt");
  ASSERT_TRUE(second);
  // The file now holds health 8 and flags 9, yet the values of the first read come back.
  EXPECT_EQ(second->health, 2);
  EXPECT_EQ(second->flags, 7);
  // Bytes 4 to 7 are 07 02 EE EE, which read as a little-endian word give 0xEEEE0207. The other
  // two fields see nothing but filler.
  EXPECT_EQ(memo_actor_profile(fs, "cast/ped.bnt"), (ActorProfile{0xEEEEEEEEu, 0xEEEE0207u, 0xEEEE}));
  // The body table is not kept: it shows the new file.
  EXPECT_EQ(load_actor_body(fs, "cast/ped.bnt").parts.size(), 3u);
}

// The body table of a parsed actor with the given raw "AN_blod" chunk.
std::optional<game::BodyHealth> parts_of(const Bytes& blod) {
  const auto actor = assets::load_actor(actor_bytes(std::nullopt, blod));
  EXPECT_TRUE(actor) << actor.error().full();
  return actor ? actor_body_parts(*actor) : std::nullopt;
}

TEST(ActorBodyParts, OnePartPerWholeRecordWithNegativeWordsAsZero) {
  // Three floats and three words make a 32-byte record, so two records give 64 bytes. The second
  // one has only negative words, -1, -7 and -5, and each must become 0 instead of wrapping to a
  // huge unsigned index.
  const Bytes two = testkit::blod_chunk({{{1.5f, 2.5f, -3.5f}, 4, 5, 6}, {{0, 0, 1}, -1, -7, -5}});
  ASSERT_EQ(two.size(), 64u);
  Bytes seventy = two;
  // 70 bytes are two whole records and 6 bytes over; the rest must be dropped without making a
  // third part.
  seventy.resize(70, 0xAB);
  // The cast gives both pointers one type, without which the braced list has no type to deduce.
  for (const Bytes* chunk : {&two, static_cast<const Bytes*>(&seventy)}) {
    SCOPED_TRACE(chunk->size());
    const auto body = parts_of(*chunk);
    ASSERT_TRUE(body);
    ASSERT_EQ(body->parts.size(), 2u);
    EXPECT_EQ(body->levels.size(), 2u);
    const game::BodyPart& a = body->parts[0];
    EXPECT_EQ(std::tuple(a.bone, a.prev, a.next), std::tuple(4u, 5u, 6u));
    EXPECT_EQ(a.adjust, (game::Vec3{1.5f, 2.5f, -3.5f}));
    const game::BodyPart& b = body->parts[1];
    EXPECT_EQ(std::tuple(b.bone, b.prev, b.next), std::tuple(0u, 0u, 0u));
  }
  // The third field needs at least 1: 0 and 1 from a word 6 of 0 and 1.
  const auto small = parts_of(testkit::blod_chunk({{{}, 0, 0, 0}, {{}, 1, 1, 1}}));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->parts[0].next, 0u);
  EXPECT_EQ(small->parts[1].next, 1u);
  // An empty chunk is an empty table, not the default one; no chunk is none.
  const auto empty = parts_of({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->parts.empty());
  const auto none = assets::load_actor(actor_bytes(std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_FALSE(actor_body_parts(*none));
}

TEST(LoadActorBody, AnActorWithoutPartsGetsTheDefaultTableAndAnEmptyChunkStaysEmpty) {
  testkit::TempDir dir;
  // Three cases side by side: a has no body-part chunk, b has one without data, c has one with a
  // single default record.
  const auto fs = disc_with(dir, {{"cast/a.bnt", text(actor_bytes(std::nullopt))},
                                  {"cast/b.bnt", text(actor_bytes(std::nullopt, Bytes{}))},
                                  {"cast/c.bnt", text(actor_bytes(std::nullopt, testkit::blod_chunk({{}})))}});
  EXPECT_EQ(load_actor_body(fs, "cast/a.bnt").parts.size(), game::new_body_health().parts.size());
  EXPECT_TRUE(load_actor_body(fs, "cast/b.bnt").parts.empty());
  EXPECT_EQ(load_actor_body(fs, "cast/c.bnt").parts.size(), 1u);
}

}  // namespace
}  // namespace brenvik::sim
