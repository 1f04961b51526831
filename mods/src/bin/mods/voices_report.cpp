// `voices`: the dialogue tracks of the disc's channel files, each with the slot bank the game
// plays for the chosen language and where its sound comes from.
#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/assets/disc/locate.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/bin/mods/reports.hpp"
#include "brenvik/mods/bin/mods/shown.hpp"
#include "brenvik/mods/bin/mods/voice_index.hpp"
#include "brenvik/mods/lib/apply.hpp"
#include "brenvik/mods/sound/catalogue.hpp"
#include "brenvik/mods/vag/slt.hpp"

namespace brenvik::mods::tool {
namespace {

constexpr std::string_view kVoicesUsage =
    "usage: mods voices [--lang <english|french|german|italian|spanish>] [--all | <track id>...]";
// The first entry is the default language. These spellings also form the folder part of a bank
// path such as french/12.slt, and user input is lowercased before it is looked up here, so an
// entry with a capital letter could not be matched.
constexpr std::array<std::string_view, 5> kLanguages = {"english", "french", "german", "italian", "spanish"};

const core::log::Logger logger("mods");

// `language` is a view into kLanguages, whose text lives as long as the program, so the struct can
// be returned and copied freely.
struct VoicesArgs {
  std::string_view language = kLanguages[0];
  bool all = false;
  std::vector<std::uint32_t> ids;
};

// Repeating --lang keeps the last value, and ids keep their typed order and duplicates. --all and
// ids may be given together; voices_command then lets --all win. A word that is neither an option
// nor a number ends the parse with the usage text.
Result<VoicesArgs> read_voices_args(std::span<const std::string> args) {
  VoicesArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--lang") {
      if (i + 1 == args.size()) return core::fail(std::string(kVoicesUsage));
      const std::string value = core::ascii_lowercase(args[++i]);
      const auto found = std::ranges::find(kLanguages, value);
      if (found == kLanguages.end()) return core::fail("unknown language {}; {}", shown(value), kVoicesUsage);
      // The view must come from the table: `value` is a local string that dies at the end of this
      // branch.
      out.language = *found;
    } else if (arg == "--all") {
      out.all = true;
    } else if (auto id = core::parse_int<std::uint32_t>(arg)) {
      out.ids.push_back(*id);
    } else {
      return core::fail(std::string(kVoicesUsage));
    }
  }
  return out;
}

using DialogueTracks = std::map<std::uint32_t, ChannelTrack>;

Result<VoiceCatalogue> read_catalogue(const assets::AssetFs& fs, const std::string& path) {
  return build_voice_catalogue(BRENVIK_TRY(assets::read_patched_file(fs, path)));
}

// Dialogue tracks of every channel file; a track with an empty song name gives way to a later one.
DialogueTracks merged_dialogue(const assets::AssetFs& fs) {
  DialogueTracks merged;
  for (const std::string& path : channel_files(fs.ee)) {
    auto catalogue = read_catalogue(fs, path);
    // A channel file that fails to load is logged and passed over, so the report still covers the
    // tracks of the others.
    if (!catalogue) {
      logger.warn("{}: {:#}", shown(path), catalogue.error());
      continue;
    }
    for (auto& [id, track] : catalogue->tracks) {
      if (track.kind != TrackKind::Dialogue) continue;
      // try_emplace copies `track` when the id is new and leaves it untouched otherwise, so it is
      // still whole for the move below. With id 7 blank in the first file and named in the second,
      // the second wins; a third file cannot replace it, because the stored name is no longer
      // blank.
      auto [at, fresh] = merged.try_emplace(id, track);
      if (!fresh && core::trim(at->second.song_name).empty()) at->second = std::move(track);
    }
  }
  return merged;
}

// Padded to `width` characters (code points); longer texts are never cut.
std::string padded(std::string text, std::size_t width) {
  std::size_t characters = 0;
  // next_code_point advances `pos`, while the loop header counts the characters. A two-byte letter
  // such as é therefore takes one column, which a byte count would get wrong.
  for (std::size_t pos = 0; pos < text.size(); ++characters) core::next_code_point(text, pos);
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

std::string owner_text(const VoiceSource& source) {
  return source.owner ? fmt::format("mod {}", shown(*source.owner)) : std::string("disc");
}

// Describes just the front source, so the result depends on list_slot_variants putting the source
// that plays first. An empty list becomes "missing".
std::string describe(const assets::AssetFs& fs, const std::string& bank_path, const std::vector<VoiceSource>& sources) {
  if (sources.empty()) return "missing";
  const VoiceSource& best = sources.front();
  if (const auto* files = std::get_if<VariantFiles>(&best.kind)) {
    std::vector<std::string> paths;
    for (const std::string& path : files->paths) paths.push_back(shown(path));
    return fmt::format("{}, {}", fmt::join(paths, " "), owner_text(best));
  }
  // std::get throws if `kind` holds another alternative, so a new kind of source needs its own
  // branch before this line.
  const std::string& path = std::get<SlotBank>(best.kind).path;
  const std::size_t lines = read_slot_bank(fs, path);
  // The caller prints bank_path in its own column, so the path is repeated only when the lines
  // come from a different bank.
  if (path == bank_path) return fmt::format("{} lines, {}", lines, owner_text(best));
  return fmt::format("{}: {} lines, {}", shown(path), lines, owner_text(best));
}

// Prints one row for `id`, whatever is found: an unknown id and a track without slots get their
// own wording instead of an error. `suffix` ends the row in all three cases.
void report_voice_lines(const DialogueTracks& tracks, std::string_view language, const assets::AssetFs& fs,
                        std::uint32_t id, std::string_view suffix, std::FILE* out) {
  const auto found = tracks.find(id);
  if (found == tracks.end()) {
    fmt::print(out, "  {:>5}  not a dialogue track{}\n", id, suffix);
    return;
  }
  const ChannelTrack& track = found->second;
  // Padding comes last, so that the width is measured on the text as it is printed.
  const std::string song = padded(shown(core::trim(track.song_name)), 30);
  if (track.slot_playlist.empty()) {
    fmt::print(out, "  {:>5}  {} no slot{}\n", id, song, suffix);
    return;
  }
  // The first slot of the playlist stands for the whole track: a playlist starting with 12 gives
  // french/12.slt when the language is french.
  const std::string bank_path = fmt::format("{}/{}.slt", language, track.slot_playlist.front());
  const std::string source = describe(fs, bank_path, list_slot_variants(fs.iop, bank_path));
  fmt::print(out, "  {:>5}  {} {} {}{}\n", id, song, padded(bank_path, 18), source, suffix);
}

// Walks each speech kind for men and then women. The voices found with no group flag come first,
// followed by those that a group flag adds.
void speaker_overview(const DialogueTracks& tracks, std::string_view language, const assets::AssetFs& fs,
                      std::FILE* out) {
  constexpr std::pair<std::uint32_t, std::string_view> kGroups[] = {
      {kBlackSpeakersOnly, "black speakers only"},
      {kChineseSpeakersOnly, "Chinese speakers only"},
  };
  for (int k = 0; k < kSpeechKinds; ++k) {
    const auto kind = static_cast<SpeechKind>(k);
    for (int sex = 0; sex < 2; ++sex) {
      fmt::print(out, "\n{}, {}:\n", speech_kind_name(kind), sex == 0 ? "men" : "women");
      const std::vector<std::uint16_t> base = speaker_voices(kind, sex, 0);
      for (const std::uint16_t voice : base) report_voice_lines(tracks, language, fs, voice, "", out);
      // Voices already in `base` are left out, so the label marks what is particular to a group.
      // With base {10, 11} and a group list {11, 12}, just 12 is printed here. A voice that both
      // groups add appears twice, once under each label.
      for (const auto& [flag, label] : kGroups)
        for (const std::uint16_t voice : speaker_voices(kind, sex, flag))
          if (std::ranges::find(base, voice) == base.end())
            report_voice_lines(tracks, language, fs, voice, fmt::format("  ({})", label), out);
    }
  }
}

}  // namespace

Result<int> voices_command(const StartUp& start, std::FILE* out) {
  // The first element is skipped, so start.args must hold at least one. Parsing comes before the
  // disc and the mods are touched, so a mistyped option is reported without that work.
  const VoicesArgs args = BRENVIK_TRY(read_voices_args(std::span(start.args).subspan(1)));
  const auto iso = assets::resolve_iso_path();
  if (!iso) return core::fail(assets::missing_disc_message());
  const ActiveMods mods = BRENVIK_TRY(load_active_mods(start));
  assets::Disc disc = BRENVIK_TRY(assets::open_disc(*iso));
  const assets::AssetFs fs = BRENVIK_TRY(build_game_fs(mods, std::move(disc)));
  const DialogueTracks tracks = merged_dialogue(fs);

  fmt::print(out, "A mod re-voices a line under its data/iop/ with the slot file itself, or with\n");
  fmt::print(out, "<slot>/0.wav, 1.wav, ... (one file per variant; WAV, OGG, FLAC or MP3). any/\n");
  fmt::print(out, "in place of {}/ re-voices every language. See docs/modding.md.\n", args.language);
  if (args.all || !args.ids.empty()) {
    fmt::print(out, "\n");
    // The map yields the tracks in ascending id order, while ids from the command line are
    // reported in the order given.
    if (args.all)
      for (const auto& [id, track] : tracks) report_voice_lines(tracks, args.language, fs, id, "", out);
    else
      for (const std::uint32_t id : args.ids) report_voice_lines(tracks, args.language, fs, id, "", out);
  } else {
    speaker_overview(tracks, args.language, fs, out);
  }
  return 0;
}

}  // namespace brenvik::mods::tool
