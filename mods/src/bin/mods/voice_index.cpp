/*
 * Chooses the voices for a spoken situation and finds where a slot's sound can come from.
 * speaker_voices filters a fixed speaker table by kind, sex and groups, while channel_files lists
 * the channel files of the pak and its overrides. list_slot_variants ranks the sources of one
 * slot: index_mod_voices gathers those of the mods, for the path itself and its `any/`
 * counterpart, a sort puts the highest mod index first, and the pak's own bank comes last.
 */
#include "brenvik/mods/bin/mods/voice_index.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "brenvik/assets/disc/asset_path.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::mods::tool {
namespace {

// Indexed by the SpeechKind value, as kKindCodes is, so both tables must keep the same order as
// the enum.
constexpr std::array<std::string_view, kSpeechKinds> kKindNames = {
    "Hostage", "Plead",  "CopCombat", "Panic",       "Carjacked", "Taxi",        "Curious", "Arrest",
    "Bumped",  "Yawn",   "KnockedDown", "FastCar",   "CopHit",    "CopGroup",    "OfficerDown", "MoveOn",
};

// The kind codes each situation selects; Panic takes the pleading lines after its own.
constexpr std::array<std::array<std::uint8_t, 2>, kSpeechKinds> kKindCodes = {{
    {1, 0}, {2, 0}, {3, 0}, {4, 2}, {5, 0}, {6, 0}, {7, 0}, {8, 0},
    {9, 0}, {10, 0}, {11, 0}, {12, 0}, {14, 0}, {16, 0}, {17, 0}, {18, 0},
}};

// Rows with this bit or the next are left out unless the caller's groups ask for them.
constexpr std::uint32_t kBlackBit = 0x80000;
constexpr std::uint32_t kChineseBit = 0x100000;

// Each row starts with flags, voice and kind code; the lowest flag bit is the sex. Row order
// matters, because speaker_voices returns voices in the order they stand here.
constexpr SpeakerEntry kSpeakers[] = {
    {0x1002, 506, 1, 0}, {0x1002, 1053, 1, 1}, {0x81002, 1054, 1, 255}, {0x101002, 1455, 1, 255},
    {0x1001, 503, 1, 255}, {0x1001, 1212, 1, 255}, {0x1001, 1214, 1, 255},

    {0x1002, 510, 2, 0}, {0x1002, 511, 2, 1}, {0x1001, 1230, 2, 0}, {0x1001, 1231, 2, 1},
    {0x1001, 1232, 2, 0}, {0x1001, 1233, 2, 1}, {0x81002, 2008, 2, 255}, {0x101002, 1324, 2, 255},

    {0x14a2, 1246, 3, 0}, {0x14a2, 1245, 3, 1}, {0x14a1, 1986, 3, 0}, {0x14a1, 1985, 3, 1},
    {0x14a2, 1258, 3, 255}, {0x14a1, 1997, 3, 255}, {0xc92, 1262, 3, 0}, {0xc92, 1263, 3, 1},
    {0x1491, 1086, 3, 0}, {0x1491, 2000, 3, 1}, {0x1492, 1247, 3, 0}, {0x1492, 2005, 3, 1},
    {0x1491, 1987, 3, 0}, {0x1491, 1988, 3, 1}, {0x441012, 1248, 3, 255}, {0x441011, 1084, 3, 255},
    {0x40421012, 1253, 3, 255}, {0x40421011, 1085, 3, 255}, {0x1020c12, 1261, 3, 255}, {0x1020c11, 504, 3, 255},
    {0x21212, 1254, 3, 255}, {0x21211, 1413, 3, 255},

    {0x201001, 1234, 4, 255}, {0x201001, 1235, 4, 255}, {0x201002, 1325, 4, 255}, {0x201002, 1326, 4, 255},
    {0x881, 1226, 4, 0}, {0x801, 1227, 4, 1}, {0x80801, 1228, 4, 0}, {0x100801, 1229, 4, 1},
    {0x882, 508, 4, 0}, {0x802, 509, 4, 1}, {0x80802, 2007, 4, 255}, {0x100802, 1456, 4, 255},
    {0x800002, 505, 4, 0}, {0x800002, 1040, 4, 1}, {0x800001, 1198, 4, 0}, {0x800001, 1197, 4, 1},
    {0x40021002, 1328, 4, 255}, {0x40021002, 1327, 4, 255}, {0x40021001, 1237, 4, 255}, {0x40021001, 1236, 4, 255},
    {0x41482, 1052, 4, 255}, {0x41481, 1211, 4, 255},

    {0x21002, 507, 5, 255}, {0x21002, 1055, 5, 255}, {0x41002, 1056, 5, 255}, {0x41002, 1057, 5, 255},
    {0x21001, 1218, 5, 255}, {0x21001, 1215, 5, 255}, {0x41001, 1216, 5, 255}, {0x41001, 1217, 5, 255},

    {0x1002, 1331, 6, 255}, {0x1001, 1241, 6, 255},

    {0x8102, 1047, 7, 0}, {0x8102, 1044, 7, 1}, {0x10102, 1045, 7, 0}, {0x10102, 1046, 7, 1},
    {0x8101, 1206, 7, 0}, {0x8101, 1203, 7, 1}, {0x10101, 1204, 7, 0}, {0x10101, 1205, 7, 1},

    {0x1012, 1243, 8, 255}, {0x1012, 330, 8, 255}, {0x1012, 331, 8, 255},
    {0x1011, 1983, 8, 255}, {0x1011, 1981, 8, 255}, {0x1011, 1982, 8, 255},

    {0x1502, 1041, 9, 0}, {0x1502, 1042, 9, 1}, {0x1501, 1199, 9, 0}, {0x1501, 1200, 9, 1},
    {0x81501, 1201, 9, 255}, {0x101501, 1202, 9, 255}, {0x81502, 1043, 9, 255}, {0x101502, 1454, 9, 255},

    {0x1002, 1332, 10, 255}, {0x1001, 1242, 10, 255},

    {0x1002, 1051, 12, 255}, {0x1002, 1050, 12, 255}, {0x1001, 1210, 12, 255}, {0x1001, 1209, 12, 255},

    {0x1002, 1061, 11, 255}, {0x1001, 1222, 11, 255},

    {0x1012, 1251, 14, 255}, {0x1011, 1991, 14, 255},

    {0x21412, 1250, 16, 0}, {0x21412, 1249, 16, 1}, {0x21411, 1990, 16, 0}, {0x21411, 1989, 16, 1},

    {0x1412, 1252, 17, 255}, {0x1411, 1992, 17, 255},

    {0x412, 1255, 18, 255}, {0x412, 1993, 18, 255},
};
// A row added or lost stops the build until this number is changed too.
static_assert(std::size(kSpeakers) == 109);

// A row with neither bit passes for any `groups`. Setting a group lets its speakers in but does
// not shut the others out, whatever the constant's name suggests.
bool admitted(std::uint32_t flags, std::uint32_t groups) {
  if ((flags & kBlackBit) && !(groups & kBlackSpeakersOnly)) return false;
  if ((flags & kChineseBit) && !(groups & kChineseSpeakersOnly)) return false;
  return true;
}

constexpr std::array<std::string_view, 4> kVariantExtensions = {"wav", "ogg", "flac", "mp3"};
// Variants are numbered from 0, so 15 is the highest number tried.
constexpr int kMaxVariants = 16;

}  // namespace

std::string_view speech_kind_name(SpeechKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::span<const SpeakerEntry> speaker_table() { return kSpeakers; }

// Goes through the kind's codes in order, then the table, so a second code's voices follow those
// of the first. For code 1, sex 0 and no groups the result is 506, 1053; with kBlackSpeakersOnly
// set, 1054 follows.
std::vector<std::uint16_t> speaker_voices(SpeechKind kind, int sex, std::uint32_t groups) {
  std::vector<std::uint16_t> voices;
  for (const std::uint8_t code : kKindCodes[static_cast<std::size_t>(kind)]) {
    // Zero fills the unused second place in kKindCodes.
    if (code == 0) continue;
    for (const SpeakerEntry& row : kSpeakers) {
      if (row.kind != code || static_cast<int>(row.flags & 1) != sex || !admitted(row.flags, groups)) continue;
      // A voice found again keeps its first place and is not repeated.
      if (std::ranges::find(voices, row.voice) == voices.end()) voices.push_back(row.voice);
    }
  }
  return voices;
}

bool is_channel_file(std::string_view path) {
  constexpr std::string_view kPrefix = "soundfiles/channel";
  constexpr std::string_view kSuffix = ".xml";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) || path.size() < kPrefix.size() + kSuffix.size())
    return false;
  // What lies between prefix and suffix must parse as a 32-bit integer: "soundfiles/channel12.xml"
  // leaves "12". The size test above keeps this length from wrapping below zero.
  const std::string_view number = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  return core::parse_int<std::int32_t>(number).has_value();
}

// Lists the pak's channel files first and then those that only overrides bring. An override of a
// pak file is skipped in the second group, so no path appears twice. Either source may be null.
std::vector<std::string> channel_files(const assets::PakView& ee) {
  std::vector<std::string> disc;
  std::vector<std::string> added;
  if (ee.pak)
    for (const auto& [path, entry] : ee.pak->index)
      if (is_channel_file(path)) disc.push_back(path);
  if (ee.overrides)
    for (const auto& [path, file] : *ee.overrides)
      if (is_channel_file(path) && !(ee.pak && ee.pak->index.contains(path))) added.push_back(path);
  // Each group is sorted as text, not by number, so channel10.xml comes before channel2.xml.
  // Sorting them apart keeps the added files behind the disc's.
  std::ranges::sort(disc);
  std::ranges::sort(added);
  disc.insert(disc.end(), added.begin(), added.end());
  return disc;
}

// Gives the index of the mod that overrides the path, or nothing when none does. The optional is
// needed because an index of 0 must differ from "no override". The path is normalised before the
// lookup.
std::optional<std::uint64_t> mod_override_order(const assets::PakView& view, std::string_view path) {
  if (!view.overrides) return std::nullopt;
  const auto found = view.overrides->find(assets::normalise_asset_path(path));
  if (found == view.overrides->end()) return std::nullopt;
  return found->second.mod_index;
}

std::optional<ModOverride> mod_override(const assets::PakView& view, std::string_view path) {
  if (!view.overrides) return std::nullopt;
  const auto found = view.overrides->find(assets::normalise_asset_path(path));
  if (found == view.overrides->end()) return std::nullopt;
  // An override without a mod id gives an empty id rather than no result.
  return ModOverride{found->second.mod_id ? *found->second.mod_id : std::string(), found->second.path};
}

// Appends up to two sources for the path: a set of numbered variant files and an overriding slot
// bank. `in_language` is passed on for the later ranking.
void index_mod_voices(const assets::PakView& view, std::string_view path, bool in_language,
                      std::vector<VoiceSource>& sources) {
  if (path.ends_with(".slt")) {
    // Cuts off ".slt", so "en/a.slt" looks for en/a/0.wav, en/a/0.ogg and so on, then en/a/1.wav.
    const std::string_view stem = path.substr(0, path.size() - 4);
    VariantFiles files;
    std::optional<std::uint64_t> first_order;
    for (int n = 0; n < kMaxVariants; ++n) {
      std::optional<std::string> best;
      std::uint64_t best_order = 0;
      for (const std::string_view extension : kVariantExtensions) {
        std::string candidate = fmt::format("{}/{}.{}", stem, n, extension);
        const auto order = mod_override_order(view, candidate);
        // The highest mod index wins for each number. On a tie `>=` takes the later extension, so
        // a mod with both 0.wav and 0.mp3 plays the mp3.
        if (order && (!best || *order >= best_order)) {
          best = std::move(candidate);
          best_order = *order;
        }
      }
      if (!best) break;  // variants never skip a number
      // Variant 0 decides the rank and, below, the owner of the whole set, even if other mods
      // supply later numbers.
      if (!first_order) first_order = best_order;
      files.paths.push_back(std::move(*best));
    }
    if (!files.paths.empty()) {
      const auto owner = mod_override(view, files.paths.front());
      sources.push_back({std::move(files), owner ? std::optional(owner->mod_id) : std::nullopt, *first_order,
                         in_language ? 1 : 0, 1});
    }
  }
  // The bank is added as well as any variants, so it remains as a source ranked below them for the
  // same mod.
  if (const auto order = mod_override_order(view, path)) {
    const auto owner = mod_override(view, path);
    sources.push_back({SlotBank{std::string(path)}, owner ? std::optional(owner->mod_id) : std::nullopt, *order,
                       in_language ? 1 : 0, 0});
  }
}

std::vector<VoiceSource> list_slot_variants(const assets::PakView& view, std::string_view path) {
  std::vector<VoiceSource> sources;
  index_mod_voices(view, path, true, sources);
  // Swaps the first folder for `any`: "en/a.slt" also looks at "any/a.slt". A path already under
  // `any` is not indexed twice.
  if (const auto slash = path.find('/'); slash != std::string_view::npos && path.substr(0, slash) != "any")
    index_mod_voices(view, fmt::format("any/{}", path.substr(slash + 1)), false, sources);
  // Sorts in descending order: the mod index counts first, then the language path over `any`, then
  // variants over a bank. A mod with index 2 thus wins with an `any` bank over variants from index
  // 1.
  std::ranges::stable_sort(sources, [](const VoiceSource& a, const VoiceSource& b) {
    return std::tie(a.order, a.in_language, a.variants) > std::tie(b.order, b.in_language, b.variants);
  });
  const std::string normal = assets::normalise_asset_path(path);
  // Added after the sort so it stays last even against a mod with index 0. Only the path itself is
  // looked up in the pak, not its `any` form.
  if (view.pak && view.pak->index.contains(normal)) sources.push_back({SlotBank{normal}, std::nullopt, 0, 0, 0});
  return sources;
}

}  // namespace brenvik::mods::tool
