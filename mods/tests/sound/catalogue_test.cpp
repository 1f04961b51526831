// The dialogue catalogue: the root check, sections, track ids from ID children or element names,
// the number and list rules, slots and loops.
#include <gtest/gtest.h>

#include <string_view>

#include "brenvik/mods/sound/catalogue.hpp"

namespace brenvik::mods {
namespace {

// Hands the bytes of the text over as they stand, with the length taken from the view, so a raw
// Latin-1 byte such as \xe9 reaches the builder unconverted.
core::Result<VoiceCatalogue> catalogue(std::string_view text) {
  return build_voice_catalogue(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Keeps the iteration order of tracks, which the tests compare against ascending ids.
std::vector<std::uint32_t> ids_of(const VoiceCatalogue& c) {
  std::vector<std::uint32_t> out;
  for (const auto& [id, track] : c.tracks) out.push_back(id);
  return out;
}

TEST(VoiceCatalogue, TheRootMustBeAChannel) {
  // The root name is matched without regard to ASCII case.
  EXPECT_TRUE(catalogue("<BVKCHANNEL></BVKCHANNEL>"));
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  // Two top-level elements come back from the markup reader under an outer element with an empty
  // name, which is why the second message shows <>. The last two errors are the reader's own and
  // arrive unchanged.
  for (const Case& c : {Case{"<channel><DIALOGUE/></channel>", "not a channel file (root <channel>)"},
                        Case{"<bvkchannel/><bvkchannel/>", "not a channel file (root <>)"},
                        Case{"<bvkchannel", "unterminated tag"},
                        Case{"text", "no root element"}}) {
    const auto result = catalogue(c.input);
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error().full(), c.error) << c.input;
  }
}

TEST(VoiceCatalogue, TrackIdsComeFromTheIdChildOrTheElementName) {
  // A name gives its number from the seventh byte on: SAMPLE0042 leaves 0042, read as 42. The
  // literal is split before 45 because a \x escape takes every hex digit that follows it.
  const auto result = catalogue(
      "<bvkchannel><dialogue>"
      "<SAMPLE0042/>"          // 42 from the name
      "<xxxxxx+43/>"           // 43: one '+' allowed
      "<TRACK7/>"              // six bytes in all: no id
      "<SAMPLE44a/>"           // not a number: no id
      "<caf\xe9\xe9\xe9" "45/>" // the seventh byte starts no character in UTF-8 ("café" is 5 bytes)
      "<any><ID>12 words</ID></any>"          // the first word of the ID
      "<SAMPLE0050><ID>-3</ID></SAMPLE0050>"  // an ID that does not read: back to the name
      "<SAMPLE0051><ID>abc</ID><ID>9</ID></SAMPLE0051>"  // only the first ID is looked at
      "<x><ID>4294967296</ID></x>"            // too large, and a name too short: skipped
      "<x><ID>4294967295</ID></x>"
      "</dialogue></bvkchannel>");
  ASSERT_TRUE(result) << result.error().full();
  // Ascending, not in file order: 12 is written after 42 and 43. The last id is the largest 32-bit
  // value; one more was skipped, not wrapped to 0.
  EXPECT_EQ(ids_of(*result), (std::vector<std::uint32_t>{12, 42, 43, 50, 51, 4294967295u}));
}

TEST(VoiceCatalogue, SectionsSortTracksAndKeepOtherElements) {
  const auto result = catalogue(
      "<bvkchannel>"
      "<MUSIC><t><ID>7</ID><song_name>tune</song_name></t><t><ID>8</ID></t></MUSIC>"
      "<Dialogue><t><ID>7</ID><song_name> spoken </song_name><name>line</name></t></Dialogue>"
      "<Music><t><ID>9</ID></t></Music>"
      "<musics><a>1</a></musics><Musics><b>2</b></Musics><other/>"
      "</bvkchannel>");
  ASSERT_TRUE(result) << result.error().full();
  // 8 and 9 come from two separate music sections, so a repeated section adds its tracks to the
  // earlier ones.
  EXPECT_EQ(ids_of(*result), (std::vector<std::uint32_t>{7, 8, 9}));
  const ChannelTrack& seven = result->tracks.at(7);
  // Id 7 is in MUSIC and again in Dialogue; the spoken track is the one kept, and its song_name
  // stands in place of "tune".
  EXPECT_EQ(seven.kind, TrackKind::Dialogue);
  EXPECT_EQ(seven.song_name, "spoken");
  EXPECT_EQ(seven.name, "line");
  EXPECT_EQ(result->tracks.at(9).kind, TrackKind::Music);
  // Only MUSICS and OTHER are here, since the track sections are not stored as other elements.
  // "musics" is no music section: the whole name has to match. Both spellings share one upper-case
  // key, and the later element replaces the earlier, leaving b and not a.
  ASSERT_EQ(result->sections.size(), 2u);
  EXPECT_EQ(result->sections.at("MUSICS").children.front().name, "b");
  EXPECT_TRUE(result->sections.contains("OTHER"));
}

TEST(VoiceCatalogue, PlayListsSlotsAndLoops) {
  const auto result = catalogue(
      "<bvkchannel><DIALOGUE><t><ID>1</ID>"
      "<slotplaylist><list>3 x 5\xa0 300</list><list>9</list></slotplaylist>"
      "<SLOT><ID>501</ID><playlist><list>1 2 300 4 +6 -1</list></playlist>"
      "<LOOP><name> intro </name><BEATS>4</BEATS><bpm>120.5 x</bpm></LOOP>"
      "<LOOP><bpm>fast</bpm></LOOP></SLOT>"
      "<SLOT><playlist><list>1</list></playlist></SLOT>"  // no ID: left out
      "<slot><ID>502</ID></slot>"
      "</t><t><ID>2</ID><slotplaylist/></t></DIALOGUE></bvkchannel>");
  ASSERT_TRUE(result) << result.error().full();
  const ChannelTrack& one = result->tracks.at(1);
  // The x is dropped without ending the list, \xa0 separates words like a blank, and the second
  // list with its 9 is not read.
  EXPECT_EQ(one.slot_playlist, (std::vector<std::uint32_t>{3, 5, 300}));
  ASSERT_EQ(one.slots.size(), 2u);
  EXPECT_EQ(one.slots[0].id, 501u);
  // Entries here are single bytes, so 300 is dropped for its size and -1 for its sign, while the
  // same 300 is kept in the 32-bit slot_playlist above.
  EXPECT_EQ(one.slots[0].playlist, (std::vector<std::uint8_t>{1, 2, 4, 6}));
  ASSERT_EQ(one.slots[0].loops.size(), 2u);
  EXPECT_EQ(one.slots[0].loops[0], (ChannelLoop{"intro", 4u, 120.5f}));
  // A bpm that is not a number leaves the field empty but keeps the loop.
  EXPECT_EQ(one.slots[0].loops[1], (ChannelLoop{"", std::nullopt, std::nullopt}));
  EXPECT_EQ(one.slots[1], (ChannelSlot{{}, {}, 502}));
  EXPECT_TRUE(result->tracks.at(2).slot_playlist.empty());
  EXPECT_TRUE(result->tracks.at(2).slots.empty());
}

TEST(VoiceCatalogue, ChildNumbersReadTheFirstWordOfTheFirstChild) {
  const auto number = [](std::string_view text) {
    // Built by hand to test the number rule without the markup reader; the child is "Id" and the
    // lookup "ID", so the name match ignores case here too.
    const SoundElement parent{"p", "", {SoundElement{"Id", std::string(text), {}}}};
    return markup_child_number(parent.children, "ID");
  };
  EXPECT_EQ(number("12"), 12u);
  EXPECT_EQ(number("+12 more"), 12u);
  EXPECT_EQ(number("++12"), std::nullopt);
  // A minus sign is refused even where the value would be zero.
  EXPECT_EQ(number("-0"), std::nullopt);
  EXPECT_EQ(number(""), std::nullopt);
  EXPECT_EQ(number("1.5"), std::nullopt);
  // IDX only begins with the wanted name, which is not a match.
  const SoundElement none{"p", "", {SoundElement{"IDX", "3", {}}}};
  EXPECT_EQ(markup_child_number(none.children, "ID"), std::nullopt);
}

}  // namespace
}  // namespace brenvik::mods
