/*
 * Checks the PAK reader against archives that PakWriter builds in memory and open_pak writes to a
 * temporary directory. An archive's index is filled from numbered families first and then from a
 * prefix-compressed name list; the tests query it by path with pak_lookup and fetch contents with
 * read_disc_file. sample_writer gives a well-formed archive that the header tests damage at fixed
 * byte offsets, while the name-list tests hand the writer raw record bytes. Variants 'C' and 'k'
 * lay out their records differently, and the aux word reads back as 0 from 'k'.
 */
#include "brenvik/assets/pak/pak.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "brenvik/testkit/disc/pak_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "test_util.hpp"

namespace brenvik::assets {
namespace {

using testing::bytes_of;
using testing::error_text;
using testkit::TempDir;
using testkit::disc::pak_name_record;
using testkit::disc::PakFamily;
using testkit::disc::PakNamedFile;
using testkit::disc::PakWriter;

// Puts offset filler bytes of 0xee in front of the archive, so a read that forgets to add the
// offset hits filler instead of valid data. The file name is the same on each call: with one
// TempDir, finish reading from an earlier Pak before opening the next.
Result<Pak> open_pak(const TempDir& dir, const testkit::Bytes& bytes, std::uint64_t offset = 0) {
  testkit::Bytes file(offset, 0xee);
  file.insert(file.end(), bytes.begin(), bytes.end());
  auto image = ImageFile::open(dir.write("archive.pak", file));
  if (!image) return std::unexpected(image.error());
  return read_pak(std::move(*image), offset);
}

// Covers both index sources in one archive. Extension codes count from 1, so code 3 picks "csv"
// and code 1 picks "bnt"; files added without a code keep the extension written in their name.
PakWriter sample_writer(char variant) {
  PakWriter w(variant);
  w.label("[[PACK_EE]]").extension_codes({"bnt", "gim", "csv"});
  // The slots take the numbers 3, 4 and 5 from the first number. The empty middle one still
  // occupies a record, which keeps "tile five" at number 5.
  w.add_family({"big", "BigFiles", 3, {bytes_of("tile three"), std::nullopt, bytes_of("tile five")}, {}, 0x1234});
  // The trailing values are extension code 3, aux word 77 and top bits 2. The top bits share a
  // word with the size, so a nonzero value shows whether the reader separates the two.
  w.add({"Cars\\Cars", bytes_of("header\nrow\n"), 3, 77, 2});
  w.add_file("Cars\\Grid\\CarGrid.txt", std::string_view("grid"));
  w.add_file("Cars\\Grid\\CarGrid2.txt", std::string_view("grid two"));
  // At 5000 bytes this content is longer than two 2048-byte blocks, so reading it back goes beyond
  // a single small read.
  w.add_file("cast\\Player", bytes_of(std::string(5000, 'p')), 1);
  return w;
}

// The parameter is the variant letter, which is stored as byte 7 of the archive, right after the
// seven fixed magic bytes.
class PakVariants : public ::testing::TestWithParam<char> {};

TEST_P(PakVariants, IndexesFamiliesAndTheNameList) {
  const char variant = GetParam();
  TempDir dir;
  auto pak = open_pak(dir, sample_writer(variant).build());
  ASSERT_TRUE(pak) << error_text(pak);
  EXPECT_EQ(pak->label, "PACK_EE");
  EXPECT_EQ(pak->variant, variant == 'C' ? PakVariant::C : PakVariant::k);
  EXPECT_EQ(pak->offset, 0u);

  std::vector<std::string> keys;
  for (const auto& [key, entry] : pak->index) keys.push_back(key);
  // Sorting makes the comparison independent of the order in which the index is iterated.
  std::sort(keys.begin(), keys.end());
  // Keys are lower case with forward slashes, and the extension from the code is already appended.
  // Number 4 has no key because its record is empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"bigfiles/3.big", "bigfiles/5.big", "cars/cars.csv",
                                            "cars/grid/cargrid.txt", "cars/grid/cargrid2.txt", "cast/player.bnt"}));

  const PakEntry* tile = pak_lookup(*pak, "bigfiles/3.big");
  ASSERT_NE(tile, nullptr);
  // The aux word is given once for the family and appears on its entries, but only in variant C.
  EXPECT_EQ(tile->aux_word, variant == 'C' ? 0x1234u : 0u);
  EXPECT_EQ(tile->top_bits, 0u);
  const PakEntry* cars = pak_lookup(*pak, "cars/cars.csv");
  ASSERT_NE(cars, nullptr);
  EXPECT_EQ(cars->size, 11u);  // the top bits are not part of the size
  EXPECT_EQ(cars->top_bits, 2u);
  EXPECT_EQ(cars->aux_word, variant == 'C' ? 77u : 0u);

  // The paths mix case, slash direction and a leading backslash on purpose, since read_disc_file
  // must normalise them the same way as the index keys.
  const struct {
    std::string_view path;
    std::string contents;
  } files[] = {{"bigfiles/3.big", "tile three"},
               {"BIGFILES\\5.BIG", "tile five"},
               {"\\Cars\\Cars.CSV", "header\nrow\n"},
               {"cars/grid/cargrid.txt", "grid"},
               {"cars/grid/cargrid2.txt", "grid two"},
               {"cast/player.bnt", std::string(5000, 'p')}};
  for (const auto& f : files) {
    auto bytes = read_disc_file(*pak, f.path);
    ASSERT_TRUE(bytes) << f.path << ": " << error_text(bytes);
    EXPECT_EQ(*bytes, bytes_of(f.contents)) << f.path;
  }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, PakVariants, ::testing::Values('C', 'k'));

// Case, backslashes and one leading slash are normalised, but "./" stays part of the key and so
// finds nothing.
TEST(Pak, LookupNormalisesButDoesNotResolveDots) {
  TempDir dir;
  auto pak = open_pak(dir, sample_writer('k').build());
  ASSERT_TRUE(pak);
  EXPECT_NE(pak_lookup(*pak, "\\Cars\\Cars.CSV"), nullptr);
  EXPECT_NE(pak_lookup(*pak, "/cars/cars.csv"), nullptr);
  EXPECT_EQ(pak_lookup(*pak, "./cars/cars.csv"), nullptr);
  EXPECT_EQ(pak_lookup(*pak, "bigfiles/4.big"), nullptr);  // a record of two zero words
  auto missing = read_disc_file(*pak, "Cars\\Nope.BNT");
  ASSERT_FALSE(missing);
  // The message quotes the path as the caller wrote it, not in its normalised form.
  EXPECT_EQ(missing.error().full(), "Cars\\Nope.BNT not in PAK");
}

// The last byte of a stored name is an extension code only if it lies in 1 to 31. Byte 32 is a
// plain space and stays in the key, as does the final letter of "plainZ", which is merely lowered.
TEST(Pak, ExtensionCodeOnlyFromBytesOneToThirtyOne) {
  TempDir dir;
  PakWriter w('k');
  std::vector<std::string> codes(31);
  // Code n selects element n - 1, so naming the elements e1 to e31 makes an off-by-one show up in
  // the key.
  for (int i = 0; i < 31; ++i) codes[i] = fmt::format("e{}", i + 1);
  w.extension_codes(codes);
  w.add_file("one", std::string_view("1"), 1);
  w.add_file("three", std::string_view("3"), 3);
  w.add_file("last", std::string_view("31"), 31);
  w.add_file(std::string("space") + char(32), std::string_view("32"));
  w.add_file("plainZ", std::string_view("z"));
  auto pak = open_pak(dir, w.build());
  ASSERT_TRUE(pak) << error_text(pak);
  for (std::string_view key : {"one.e1", "three.e3", "last.e31", "space ", "plainz"})
    EXPECT_NE(pak_lookup(*pak, key), nullptr) << key;
  EXPECT_EQ(pak->index.size(), 5u);
}

// Keys collide after normalisation, so "DUP.TXT" replaces "dup.txt". The family's number 1 and the
// listed "BigFiles\1.big" also share a key, and the listed file wins because the name list is read
// second.
TEST(Pak, LaterRecordReplacesEarlierAndNameListComesAfterFamilies) {
  TempDir dir;
  PakWriter w('C');
  w.add_family({"big", "bigfiles", 1, {bytes_of("from family")}, {}, 0});
  w.add_file("BigFiles\\1.big", std::string_view("from names"));
  w.add_file("dup.txt", std::string_view("first"));
  w.add_file("DUP.TXT", std::string_view("second"));
  auto pak = open_pak(dir, w.build());
  ASSERT_TRUE(pak) << error_text(pak);
  EXPECT_EQ(*read_disc_file(*pak, "bigfiles/1.big"), bytes_of("from names"));
  EXPECT_EQ(*read_disc_file(*pak, "dup.txt"), bytes_of("second"));
}

// First 9 with last 8 is an empty range, not an error, so only "x" is indexed.
TEST(Pak, FamilyWithFirstAfterLastAddsNothing) {
  TempDir dir;
  PakWriter w('k');
  w.add_family({"big", "bigfiles", 9, {}, 8, 0});
  w.add_file("x", std::string_view("x"));
  auto pak = open_pak(dir, w.build());
  ASSERT_TRUE(pak) << error_text(pak);
  EXPECT_EQ(pak->index.size(), 1u);
}

TEST(Pak, NumberedRecordsMayRunOnPastTheTableIntoTheNameList) {
  TempDir dir;
  // One record in the table; number 2's record is read from the first 8 bytes of the name list:
  // start sector 0x000102 (3 bytes), prefix 0 -> size word 0x102; fragment length 3, two zero
  // bytes and the size word's low byte 5 -> start sector 0x05000003.
  PakWriter w('k');
  // The explicit last number 2 exceeds the single record supplied, which pushes the lookup of
  // number 2 beyond the table.
  w.add_family({"big", "bigfiles", 1, {bytes_of("one")}, 2, 0});
  w.name_list_bytes(pak_name_record('k', 0, "abc", 0x000102, 5));
  auto pak = open_pak(dir, w.build());
  ASSERT_TRUE(pak) << error_text(pak);
  const PakEntry* two = pak_lookup(*pak, "bigfiles/2.big");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(*two, (PakEntry{0x05000003, 0x102, 0, 0}));
  EXPECT_EQ(*read_disc_file(*pak, "bigfiles/1.big"), bytes_of("one"));
  // The bytes borrowed as a numbered record are still parsed as a name record afterwards, so "abc"
  // is indexed as well.
  EXPECT_NE(pak_lookup(*pak, "abc"), nullptr);

  // A record that leaves the directory altogether fails the opening.
  PakWriter far('k');
  far.add_family({"big", "bigfiles", 1, {bytes_of("one")}, 3, 0});
  far.name_list_bytes(pak_name_record('k', 0, "abc", 0x000102, 5));
  auto bad = open_pak(dir, far.build());
  ASSERT_FALSE(bad);
  // Records are 8 bytes: number 1 is at 0x20c, number 2 at 0x214 and number 3 at 0x21c. The last
  // would end at 0x224, two bytes beyond the 0x222-byte directory.
  EXPECT_EQ(bad.error().full(), "PAK record of bigfiles\\3.big at 0x21c lies outside the PAK directory (0x222 bytes)");
}

TEST(Pak, FamiliesMayNotIndexMoreRecordsThanTheDirectoryHolds) {
  TempDir dir;
  // 200 families that each read the same 1000 records of a zero-filled name list: 200,000 index
  // visits from a 31 KB directory, which holds at most 3,951 records of 8 bytes.
  PakWriter w('k');
  for (int f = 0; f < 200; ++f) w.add_family({"big", fmt::format("f{}", f), 0, {}, 999, 0});
  w.name_list_bytes(testkit::Bytes(8000, 0));
  auto pak = open_pak(dir, w.build());
  ASSERT_FALSE(pak);
  // The limit is the directory size divided by the record size: 0x7b78 is 31608, and 31608 / 8 =
  // 3951. The total over the families is compared with it, since a single family of 1000 would
  // pass.
  EXPECT_EQ(pak.error().full(), "PAK families give 200000 records, more than the 0x7b78-byte directory holds (3951)");

  // One such family fits, and reads the records it reaches.
  PakWriter one('k');
  one.add_family({"big", "f", 0, {}, 999, 0});
  one.name_list_bytes(testkit::Bytes(8000, 0));
  auto fits = open_pak(dir, one.build());
  ASSERT_TRUE(fits) << error_text(fits);
  // Records of zero words produce no entries, and the zero-filled name list ends at its first
  // record because the fragment length there is 0.
  EXPECT_TRUE(fits->index.empty());
}

// Sector positions count from the start of the archive, not of the file, so contents must still be
// found behind 10240 bytes of filler.
TEST(Pak, ReadsAnArchiveAtAnOffsetOfItsFile) {
  TempDir dir;
  auto pak = open_pak(dir, sample_writer('C').build(), 5 * 2048);
  ASSERT_TRUE(pak) << error_text(pak);
  EXPECT_EQ(pak->offset, 5u * 2048);
  EXPECT_EQ(*read_disc_file(*pak, "cars/grid/cargrid.txt"), bytes_of("grid"));
}

// A record with an empty fragment terminates the list, so "zzz" after it is never indexed. Without
// a terminator, the list simply ends where its bytes do.
TEST(Pak, NameListEndsAtZeroFragmentOrAtItsEnd) {
  TempDir dir;
  testkit::Bytes list = pak_name_record('k', 0, "abc", 1, 1);
  const testkit::Bytes stop = pak_name_record('k', 0, "", 0, 0);
  list.insert(list.end(), stop.begin(), stop.end());
  const testkit::Bytes after = pak_name_record('k', 0, "zzz", 1, 1);
  list.insert(list.end(), after.begin(), after.end());
  auto pak = open_pak(dir, PakWriter('k').name_list_bytes(list).build());
  ASSERT_TRUE(pak) << error_text(pak);
  EXPECT_EQ(pak->index.size(), 1u);
  EXPECT_NE(pak_lookup(*pak, "abc"), nullptr);

  // Fewer bytes than a record header left at the end: no error.
  testkit::Bytes trailing = pak_name_record('k', 0, "abc", 1, 1);
  trailing.insert(trailing.end(), {1, 2, 3});
  auto tail = open_pak(dir, PakWriter('k').name_list_bytes(trailing).build());
  ASSERT_TRUE(tail) << error_text(tail);
  EXPECT_EQ(tail->index.size(), 1u);
}

// The prefix length counts bytes of the previous name as stored, before normalisation. 0x80 | 5
// keeps 5, which is "cars\" including the backslash, and gives "cars\two.bnt".
TEST(Pak, PrefixKeepsRawBytesOfThePreviousName) {
  TempDir dir;
  testkit::Bytes list = pak_name_record('C', 0, "cars\\one.bnt", 1, 1);
  const testkit::Bytes second = pak_name_record('C', 0x80 | 5, "two.bnt", 2, 1);  // high bit ignored
  list.insert(list.end(), second.begin(), second.end());
  auto pak = open_pak(dir, PakWriter('C').name_list_bytes(list).build());
  ASSERT_TRUE(pak) << error_text(pak);
  EXPECT_NE(pak_lookup(*pak, "cars/one.bnt"), nullptr);
  const PakEntry* two = pak_lookup(*pak, "cars/two.bnt");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->start_sector, 2u);
}

// Three different bytes show that none is dropped or swapped. Opening does not check that an
// entry's data lies within the archive; that fails only when the file is read.
TEST(Pak, StartSectorIsTwentyFourBits) {
  TempDir dir;
  auto pak = open_pak(dir, PakWriter('k').name_list_bytes(pak_name_record('k', 0, "far", 0x123456, 9)).build());
  ASSERT_TRUE(pak);
  EXPECT_EQ(pak_lookup(*pak, "far")->start_sector, 0x123456u);
  auto bytes = read_disc_file(*pak, "far");  // far past the end of the archive
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().full().find("unexpected end of file at"), std::string::npos);
}

// The offset in the message counts from the start of the name list. In variant k a record has 11
// bytes before its fragment, so after "abc" the second one starts at 11 + 3 = 14, or 0xe.
TEST(Pak, CorruptNameListNamesTheRecordOffset) {
  TempDir dir;
  const struct {
    const char* what;
    char variant;
    testkit::Bytes list;
    std::string message;
  } cases[] = {
      {"prefix longer than the previous name", 'k',
       [] {
         auto l = pak_name_record('k', 0, "abc", 1, 1);
         // A prefix of 4 asks for more than the 3 bytes of "abc".
         auto r = pak_name_record('k', 4, "d", 1, 1);
         l.insert(l.end(), r.begin(), r.end());
         return l;
       }(),
       "corrupt PAK name list at 0xe"},
      {"fragment past the list", 'C',
       [] {
         auto l = pak_name_record('C', 0, "abcdef", 1, 1);
         l.resize(l.size() - 2);
         return l;
       }(),
       "corrupt PAK name list at 0x0"},
      {"first record keeps a prefix", 'C', pak_name_record('C', 1, "a", 1, 1), "corrupt PAK name list at 0x0"},
  };
  for (const auto& c : cases) {
    auto pak = open_pak(dir, PakWriter(c.variant).name_list_bytes(c.list).build());
    ASSERT_FALSE(pak) << c.what;
    EXPECT_EQ(pak.error().full(), c.message) << c.what;
  }
}

// Each case damages a fresh copy of one good archive, so a message can only come from the patched
// bytes.
TEST(Pak, HeaderFaults) {
  TempDir dir;
  const testkit::Bytes good = sample_writer('k').build();
  auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    auto b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  auto u32_at = [&](std::size_t at, std::uint32_t v) {
    auto b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  // The reported position is the file's size, not the oversized position that was asked for.
  const std::string past_the_end = fmt::format("unexpected end of file at {}", good.size());
  // The offsets follow the layout the writer emits: the first family starts at 408, with its last
  // number at +108 and its table offset at +112. Last number 73 gives 73 - 3 + 1 = 71 records,
  // under the limit of 79, so the count check passes and the walk itself leaves the directory.
  // Last number 1000 gives 998 and fails the count check first.
  const struct {
    const char* what;
    testkit::Bytes bytes;
    std::string message;
  } cases[] = {
      {"magic", patched(0, {'T', 'u', 'l', 'k', 'W', 'h', 'X'}),
       "not a Brenvik PAK (magic [84, 117, 108, 107, 87, 104, 88, 107])"},
      {"variant letter", patched(7, {'x'}), "unknown PAK variant 'x'"},
      {"variant control byte", patched(7, {1}), "unknown PAK variant '\\u{1}'"},
      {"variant quote", patched(7, {'\''}), "unknown PAK variant '\\''"},
      {"variant latin-1", patched(7, {0xe9}), "unknown PAK variant '\xC3\xA9'"},
      {"variant del", patched(7, {0x7f}), "unknown PAK variant '\\u{7f}'"},
      {"variant c1 control", patched(7, {0x85}), "unknown PAK variant '\\u{85}'"},
      {"variant no-break space", patched(7, {0xa0}), "unknown PAK variant '\\u{a0}'"},
      {"variant soft hyphen", patched(7, {0xad}), "unknown PAK variant '\\u{ad}'"},
      {"variant inverted exclamation", patched(7, {0xa1}), "unknown PAK variant '\xC2\xA1'"},
      {"variant double quote", patched(7, {'"'}), "unknown PAK variant '\"'"},
      {"variant backslash", patched(7, {'\\'}), "unknown PAK variant '\\\\'"},
      // A directory larger than the file is a read past its end, refused before any allocation.
      {"family count past the file", u32_at(400, 0x7fffffff), past_the_end},
      {"record table past the file", u32_at(404, 0xfffffff0), past_the_end},
      {"name list past the file", u32_at(28, 0xfffffff0), past_the_end},
      {"family runs out of its records", u32_at(408 + 108, 73), "lies outside the PAK directory"},
      {"family gives more records than the directory holds", u32_at(408 + 108, 1000),
       "PAK families give 998 records, more than the 0x27b-byte directory holds (79)"},
      {"family table offset outside", u32_at(408 + 112, 0x10000), "lies outside the PAK directory"},
  };
  for (const auto& c : cases) {
    auto pak = open_pak(dir, c.bytes);
    ASSERT_FALSE(pak) << c.what;
    // A substring match is used because some expected texts are only the stable part of a longer
    // message.
    EXPECT_NE(pak.error().full().find(c.message), std::string::npos) << c.what << ": " << pak.error().full();
  }
  // A hundred zero bytes would also fail the magic check, so this message shows that the short
  // read is reported first.
  auto tiny = open_pak(dir, testkit::Bytes(100, 0));
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().full(), "unexpected end of file at 100");
}

}  // namespace
}  // namespace brenvik::assets
