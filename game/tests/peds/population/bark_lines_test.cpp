#include "brenvik/game/peds/population/bark_lines.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace brenvik::game {
namespace {

constexpr std::uint32_t man = 0x15091, woman = 0x36061, officer = 0x115091;  // officer: look bit 20

const SpeakerEntry& row_of(std::uint16_t track) {
  for (const auto& row : speaker_table)
    if (row.track == track) return row;
  throw std::out_of_range("no such track");
}

TEST(BarkLines, TheSpeakerTableIsGroupedByLineKind) {
  std::map<std::uint8_t, int> per_kind;
  std::vector<std::uint8_t> order;
  for (const auto& row : speaker_table) {
    if (order.empty() || order.back() != row.kind) order.push_back(row.kind);
    ++per_kind[row.kind];
  }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 11, 14, 16, 17, 18}));
  const std::map<std::uint8_t, int> counts = {{1, 7},  {2, 8},  {3, 22}, {4, 22}, {5, 8},  {6, 2},  {7, 8},  {8, 6},
                                              {9, 8},  {10, 2}, {11, 2}, {12, 4}, {14, 2}, {16, 4}, {17, 2}, {18, 2}};
  EXPECT_EQ(per_kind, counts);
  std::set<std::uint16_t> rare;
  for (const auto& row : speaker_table)
    if (row.flags & 0x40000000) rare.insert(row.track);
  EXPECT_EQ(rare, (std::set<std::uint16_t>{1253, 1085, 1328, 1327, 1237, 1236}));
  EXPECT_EQ(row_of(1086).flags, 0x1491u);
  EXPECT_EQ(row_of(1254).flags, 0x21212u);
  EXPECT_EQ(row_of(1455).variant, 255);
  EXPECT_EQ(row_of(1044).variant, 1);
}

TEST(BarkLines, Scores) {
  struct Case {
    std::uint32_t flags;
    BarkSpeaker speaker;
    BarkContext context;
    std::int32_t score;
  };
  const BarkContext plain{};
  BarkContext level8{}, level13a{}, level14a{};
  level8.level = 8;
  level13a.level = 13;
  level13a.context_flag_a = true;
  level14a.level = 14;
  level14a.context_flag_a = true;
  const Case table[] = {
      {0x1002, {man, 0, true}, plain, 320},           // a man's line near: everything
      {0x1001, {man, 0, true}, plain, 280},           // a woman's line for a man
      {0x1001, {woman, 0, true}, plain, 320},
      {0x1002, {woman, 0, true}, plain, 280},
      {0x1002, {man, 0, false}, plain, 290},          // bit 12: only near
      {0x0802, {man, 0, false}, plain, 320},          // bit 11: only far
      {0x441012, {officer, 0, true}, plain, 185},     // bit 18 without flag a, bit 22 at level 0
      {0x441012, {officer, 0, true}, level8, 220},
      {0x400002, {man, 0, true}, level13a, 285},      // with flag a the level must pass 13
      {0x400002, {man, 0, true}, level14a, 320},
      {0x1012, {man, 0, true}, plain, 270},           // a class line for a plain speaker
      {0x1012, {officer, 0, true}, plain, 320},
      {0x21212, {officer, 0, true, false, false}, plain, 300},  // bit 9 wants speaker flag b
      {0x21212, {officer, 0, true, false, true}, plain, 320},
      {0x81002, {man, 0, true}, plain, 315},          // bit 19 wants look bit 2
      {0x81002, {man | 0x4, 0, true}, plain, 320},
      {0x181002, {man | 0xC, 0, true}, plain, 315},   // bits 19 and 20 together: never
      {0x201002, {man, 0, true}, plain, 315},         // bit 21 must equal flag c
  };
  for (const auto& c : table)
    EXPECT_EQ(bark_line_score(c.flags, c.speaker, c.context), c.score) << std::hex << c.flags << " " << c.speaker.look;
  // Bit 22's threshold: above 7, or above 13 with flag a.
  BarkContext at7{};
  at7.level = 7;
  EXPECT_EQ(bark_line_score(0x400002, {man, 0, true}, at7), 285);
}

TEST(BarkLines, TheBestLineWinsAndTheLastIsAvoided) {
  auto rng = core::XorShift64Star::seeded(48879);
  const auto state = rng.state;
  // Taxi: one line for men, one for women; no draw.
  EXPECT_EQ(choose_bark_line(BarkKind::Taxi, {man, 0, true}, {}, rng, std::nullopt), (BarkLine{1331, 255}));
  EXPECT_EQ(choose_bark_line(BarkKind::Taxi, {woman, 0, true}, {}, rng, std::nullopt), (BarkLine{1241, 255}));
  EXPECT_EQ(rng.state, state);
  // Far away the best scores 290: no line. The last line with no other at its score: no line.
  EXPECT_EQ(choose_bark_line(BarkKind::Taxi, {man, 0, false}, {}, rng, std::nullopt), std::nullopt);
  EXPECT_EQ(choose_bark_line(BarkKind::Taxi, {man, 0, true}, {}, rng, 1331), std::nullopt);
  // Curious, far: 1045 (variant 0) scores 320; 1046, its pair, ties it but only competes when it
  // is drawn in place of the last line.
  EXPECT_EQ(choose_bark_line(BarkKind::Curious, {man, 0, false}, {}, rng, std::nullopt), (BarkLine{1045, 0}));
  EXPECT_EQ(choose_bark_line(BarkKind::Curious, {man, 1, false}, {}, rng, std::nullopt), (BarkLine{1046, 1}));
  EXPECT_EQ(rng.state, state);
  EXPECT_EQ(choose_bark_line(BarkKind::Curious, {man, 0, false}, {}, rng, 1045), (BarkLine{1046, 1}));
  auto one_draw = core::XorShift64Star{state};
  one_draw.next();
  EXPECT_EQ(rng.state, one_draw.state);
}

TEST(BarkLines, EqualScoresAreSettledByTheRawState) {
  // Arrest for an officer near: 1243, 330 and 331 all score 320.
  std::set<std::uint16_t> seen;
  for (std::uint64_t seed = 1; seed <= 64; ++seed) {
    auto rng = core::XorShift64Star::seeded(seed);
    auto copy = rng;
    std::uint16_t expected = 1243;
    if ((copy.step() & 3) == 0) expected = 330;
    if ((copy.step() & 3) == 0) expected = 331;
    const auto line = choose_bark_line(BarkKind::Arrest, {officer, 0, true}, {}, rng, std::nullopt);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->track, expected) << seed;
    EXPECT_EQ(rng.state, copy.state);
    seen.insert(line->track);
    // The same state gives the same line.
    auto again = core::XorShift64Star::seeded(seed);
    EXPECT_EQ(choose_bark_line(BarkKind::Arrest, {officer, 0, true}, {}, again, std::nullopt), line);
    // Asked again with that line as the last: another of the three, drawn by the output mod 2.
    const auto next = choose_bark_line(BarkKind::Arrest, {officer, 0, true}, {}, rng, line->track);
    ASSERT_TRUE(next);
    EXPECT_NE(next->track, line->track);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(BarkLines, RareLinesAreConsideredOneTimeInFive) {
  // CopCombat for an officer near at level 8: 1253 (rare) alone scores 320, the rest at most 310.
  BarkContext context{};
  context.level = 8;
  int rare = 0;
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    auto rng = core::XorShift64Star::seeded(seed);
    const auto line = choose_bark_line(BarkKind::CopCombat, {officer, 0, true}, context, rng, std::nullopt);
    ASSERT_TRUE(line);
    rare += line->track == 1253;
  }
  EXPECT_NEAR(rare / 1000.0, 0.2, 0.04);
}

TEST(BarkLines, PanicMayAnswerWithAPleadLine) {
  std::map<std::uint16_t, int> seen;
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    auto rng = core::XorShift64Star::seeded(seed);
    const auto line = choose_bark_line(BarkKind::Panic, {man, 0, true}, {}, rng, std::nullopt);
    ASSERT_TRUE(line);
    ++seen[line->track];
  }
  // Plead's 510 (320) beats every panic line but the rare pair 1328 and 1327, which tie it.
  for (const auto& [track, count] : seen) EXPECT_TRUE(track == 510 || track == 1328 || track == 1327) << track;
  EXPECT_GT(seen[510], 50);
}

TEST(BarkLines, SpeakersGetLinesOfTheirOwnSex) {
  for (std::uint8_t kind = 0; kind < 16; ++kind)
    for (const auto look : {man, woman, officer, 0x2000u | 0x100000u})
      for (const bool near : {false, true})
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
          auto rng = core::XorShift64Star::seeded(seed);
          BarkContext context{};
          context.level = 20;
          const auto line = choose_bark_line(static_cast<BarkKind>(kind), {look, 0, near}, context, rng, std::nullopt);
          if (!line) continue;
          EXPECT_EQ((row_of(line->track).flags & 1) != 0, (look & 0x2000) != 0) << int(kind) << " " << line->track;
        }
}

TEST(BarkLines, AlternativeLinesChangeThreeRowsAsScored) {
  // Track 1993 becomes a woman's line; 1086 and 2000 become lines for far speakers.
  BarkContext alt{};
  alt.alt_lines = true;
  auto rng = core::XorShift64Star::seeded(48879);
  EXPECT_EQ(choose_bark_line(BarkKind::MoveOn, {officer | 0x2000, 0, true}, alt, rng, std::nullopt)->track, 1993);
  EXPECT_EQ(choose_bark_line(BarkKind::MoveOn, {officer | 0x2000, 0, true}, {}, rng, std::nullopt), std::nullopt);
  EXPECT_EQ(row_of(1993).flags, 0x412u);  // the table itself is unchanged
}

}  // namespace
}  // namespace brenvik::game
