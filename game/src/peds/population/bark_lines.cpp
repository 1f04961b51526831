/*
 * Chooses the voice line a ped speaks for a bark. choose_bark_line walks the table rows of the
 * bark's line kinds, has bark_line_score compare each row's flag bits with the speaker and the
 * context, and keeps the best. A best score below 305 means silence, and a line equal to the last
 * one is swapped for another of the same score or dropped. Rare rows and ties draw from the
 * caller's generator, so the order of the table affects the outcome.
 */
#include "brenvik/game/peds/population/bark_lines.hpp"

#include <vector>

namespace brenvik::game {
namespace {

bool bit(std::uint32_t value, int n) { return ((value >> n) & 1) != 0; }

// The line kinds of each bark kind, in the order they are scanned (0: none).
std::array<std::uint8_t, 2> line_kinds(BarkKind kind) {
  // Indexed by the value of the bark kind, so a new kind needs an entry at its own position. The
  // numbers are not simply value plus one: value 12 gives 14 and value 13 gives 16.
  static constexpr std::array<std::uint8_t, 16> kinds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 17, 18};
  if (kind == BarkKind::Panic) return {4, 2};
  return {kinds[static_cast<std::size_t>(kind)], 0};
}

// The flags as scored: with the alternative lines, two tracks change their distance bits and
// one becomes a woman's line.
std::uint32_t scored_flags(const SpeakerEntry& row, bool alt_lines) {
  std::uint32_t flags = row.flags;
  if (!alt_lines) return flags;
  // Clears bits 11 and 12 and sets 11 again. The two rows carry 0x1491, which earns the distance
  // points for a near speaker; after the change they are earned for one that is not near.
  if (row.track == 1086 || row.track == 2000) flags = (flags & ~0x1800u) | 0x800u;
  if (row.track == 1993) flags |= 1u;
  return flags;
}

// The pointer leads into speaker_table, which lives as long as the program, so the entries may be
// copied and sorted freely.
struct Scored {
  const SpeakerEntry* row;
  std::int32_t score;
};

}  // namespace

// Grouped by line kind (the rows of kind 12 stand before those of kind 11): flags, track, line
// kind, variant.
const std::array<SpeakerEntry, 109> speaker_table = {{
    {0x1002, 506, 1, 0}, {0x1002, 1053, 1, 1}, {0x81002, 1054, 1, 255}, {0x101002, 1455, 1, 255},
    {0x1001, 503, 1, 255}, {0x1001, 1212, 1, 255}, {0x1001, 1214, 1, 255}, {0x1002, 510, 2, 0},
    {0x1002, 511, 2, 1}, {0x1001, 1230, 2, 0}, {0x1001, 1231, 2, 1}, {0x1001, 1232, 2, 0},
    {0x1001, 1233, 2, 1}, {0x81002, 2008, 2, 255}, {0x101002, 1324, 2, 255}, {0x14A2, 1246, 3, 0},
    {0x14A2, 1245, 3, 1}, {0x14A1, 1986, 3, 0}, {0x14A1, 1985, 3, 1}, {0x14A2, 1258, 3, 255},
    {0x14A1, 1997, 3, 255}, {0xC92, 1262, 3, 0}, {0xC92, 1263, 3, 1}, {0x1491, 1086, 3, 0},
    {0x1491, 2000, 3, 1}, {0x1492, 1247, 3, 0}, {0x1492, 2005, 3, 1}, {0x1491, 1987, 3, 0},
    {0x1491, 1988, 3, 1}, {0x441012, 1248, 3, 255}, {0x441011, 1084, 3, 255}, {0x40421012, 1253, 3, 255},
    {0x40421011, 1085, 3, 255}, {0x1020C12, 1261, 3, 255}, {0x1020C11, 504, 3, 255}, {0x21212, 1254, 3, 255},
    {0x21211, 1413, 3, 255}, {0x201001, 1234, 4, 255}, {0x201001, 1235, 4, 255}, {0x201002, 1325, 4, 255},
    {0x201002, 1326, 4, 255}, {0x881, 1226, 4, 0}, {0x801, 1227, 4, 1}, {0x80801, 1228, 4, 0},
    {0x100801, 1229, 4, 1}, {0x882, 508, 4, 0}, {0x802, 509, 4, 1}, {0x80802, 2007, 4, 255},
    {0x100802, 1456, 4, 255}, {0x800002, 505, 4, 0}, {0x800002, 1040, 4, 1}, {0x800001, 1198, 4, 0},
    {0x800001, 1197, 4, 1}, {0x40021002, 1328, 4, 255}, {0x40021002, 1327, 4, 255}, {0x40021001, 1237, 4, 255},
    {0x40021001, 1236, 4, 255}, {0x41482, 1052, 4, 255}, {0x41481, 1211, 4, 255}, {0x21002, 507, 5, 255},
    {0x21002, 1055, 5, 255}, {0x41002, 1056, 5, 255}, {0x41002, 1057, 5, 255}, {0x21001, 1218, 5, 255},
    {0x21001, 1215, 5, 255}, {0x41001, 1216, 5, 255}, {0x41001, 1217, 5, 255}, {0x1002, 1331, 6, 255},
    {0x1001, 1241, 6, 255}, {0x8102, 1047, 7, 0}, {0x8102, 1044, 7, 1}, {0x10102, 1045, 7, 0},
    {0x10102, 1046, 7, 1}, {0x8101, 1206, 7, 0}, {0x8101, 1203, 7, 1}, {0x10101, 1204, 7, 0},
    {0x10101, 1205, 7, 1}, {0x1012, 1243, 8, 255}, {0x1012, 330, 8, 255}, {0x1012, 331, 8, 255},
    {0x1011, 1983, 8, 255}, {0x1011, 1981, 8, 255}, {0x1011, 1982, 8, 255}, {0x1502, 1041, 9, 0},
    {0x1502, 1042, 9, 1}, {0x1501, 1199, 9, 0}, {0x1501, 1200, 9, 1}, {0x81501, 1201, 9, 255},
    {0x101501, 1202, 9, 255}, {0x81502, 1043, 9, 255}, {0x101502, 1454, 9, 255}, {0x1002, 1332, 10, 255},
    {0x1001, 1242, 10, 255}, {0x1002, 1051, 12, 255}, {0x1002, 1050, 12, 255}, {0x1001, 1210, 12, 255},
    {0x1001, 1209, 12, 255}, {0x1002, 1061, 11, 255}, {0x1001, 1222, 11, 255}, {0x1012, 1251, 14, 255},
    {0x1011, 1991, 14, 255}, {0x21412, 1250, 16, 0}, {0x21412, 1249, 16, 1}, {0x21411, 1990, 16, 0},
    {0x21411, 1989, 16, 1}, {0x1412, 1252, 17, 255}, {0x1411, 1992, 17, 255}, {0x412, 1255, 18, 255},
    {0x412, 1993, 18, 255},
}};

// The highest score is 320. In most tests a set bit rules a situation out, so a row with neither
// bit of a pair earns the points either way.
std::int32_t bark_line_score(std::uint32_t flags, const BarkSpeaker& speaker, const BarkContext& context) {
  const std::uint32_t look = speaker.look;
  std::int32_t score = 0;
  if (bit(flags, 0) == bit(look, 13)) score += 40;
  // The alternatives give the 50 points once, however many hold. A row with none of bits 4, 5 and
  // 6, such as 0x1002, fits only a look without any bit of 0x0F300000; 0x1012 has bit 4 and needs
  // look bit 20 or 21.
  const bool class_fits = (bit(flags, 4) && (look & 0x300000) != 0) ||
                          (bit(flags, 6) && ((look & 0x0F000000) != 0 || (bit(flags, 5) && bit(look, 20)))) ||
                          (!bit(flags, 6) && bit(flags, 5) && bit(look, 20)) ||
                          (!bit(flags, 6) && (flags & 0x30) == 0 && (look & 0x0F300000) == 0);
  if (class_fits) score += 50;
  if (speaker.near ? !bit(flags, 11) : !bit(flags, 12)) score += 30;
  // Rows without bit 22 earn this at any level; the others need a level of at least 8, or 14 under
  // context_flag_a.
  if (!bit(flags, 22) || context.level > (context.context_flag_a ? 13u : 7u)) score += 35;
  if (speaker.speaker_flag_b ? !bit(flags, 10) : !bit(flags, 9)) score += 20;
  if (speaker.speaker_flag_a ? !bit(flags, 16) : !bit(flags, 15)) score += 10;
  if (context.context_flag_a ? !bit(flags, 17) : !bit(flags, 18)) score += 100;
  if (context.context_flag_b ? !bit(flags, 24) : !bit(flags, 23)) score += 10;
  if (context.context_flag_d ? !bit(flags, 8) : !bit(flags, 7)) score += 10;
  // A row with both bits earns nothing here. A speaker with look bits 2 and 3 both set fits rows
  // with either single bit, but not those with neither.
  const bool b19 = bit(flags, 19), b20 = bit(flags, 20);
  if ((!b19 && !b20 && !bit(look, 2) && !bit(look, 3)) || (b19 && !b20 && bit(look, 2)) ||
      (b20 && !b19 && bit(look, 3)))
    score += 5;
  if (bit(look, 20) ? !bit(flags, 14) : !bit(flags, 13)) score += 5;
  // Unlike the paired tests above, this is an equality, so a row lacking the bit loses points when
  // context_flag_c is set.
  if (bit(flags, 21) == context.context_flag_c) score += 5;
  return score;
}

std::optional<BarkLine> choose_bark_line(BarkKind kind, const BarkSpeaker& speaker, const BarkContext& context,
                                         core::XorShift64Star& rng, std::optional<std::uint16_t> last) {
  std::vector<Scored> listed;
  std::optional<Scored> best;
  for (const auto line_kind : line_kinds(kind)) {
    if (line_kind == 0) continue;
    for (const auto& row : speaker_table) {
      if (row.kind != line_kind) continue;
      // Such a row is passed over unless the draw gives 0, one time in five, and only these rows
      // use up a number here.
      if (bit(row.flags, 30) && rng.below(5) != 0) continue;  // a rare line
      const Scored scored{&row, bark_line_score(scored_flags(row, context.alt_lines), speaker, context)};
      // Listed before the variant test, so the replacement for a repeated line may come from a
      // variant that is not the speaker's.
      listed.push_back(scored);
      if (row.variant != 255 && row.variant != speaker.variant) continue;
      // A later row of equal score takes over one time in four, which favours earlier rows: of two
      // that tie, the first stays in three cases out of four.
      if (!best || scored.score > best->score) best = scored;
      else if (scored.score == best->score && (rng.step() & 3) == 0) best = scored;
    }
  }
  // From 320 at most 15 points may be lost. One ten and one five still pass, while a single miss
  // worth 20 or more, such as the 40 for bit 0, silences the row.
  if (!best || best->score < 305) return std::nullopt;
  if (last && *last == best->row->track) {
    std::vector<const SpeakerEntry*> others;
    // Only rows that tie with the best qualify, so they meet the 305 limit as well; if there are
    // none, the ped stays silent and does not repeat itself.
    for (const auto& s : listed)
      if (s.score == best->score && s.row->track != *last) others.push_back(s.row);
    if (others.empty()) return std::nullopt;
    const auto* row = others[rng.below(others.size())];
    return BarkLine{row->track, row->variant};
  }
  return BarkLine{best->row->track, best->row->variant};
}

}  // namespace brenvik::game
