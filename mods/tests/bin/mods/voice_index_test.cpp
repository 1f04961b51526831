// Where a dialogue slot's sound comes from, the speaker table's lists and the channel file names.
#include <gtest/gtest.h>

#include <memory>

#include "brenvik/mods/bin/mods/voice_index.hpp"

namespace brenvik::mods::tool {
namespace {

// An IOP view whose mods (by load-order position) have the given files and whose disc has others.
assets::PakView view_of(const std::vector<std::pair<std::string, std::uint64_t>>& mod_files,
                        const std::vector<std::string>& disc_files = {}) {
  auto overrides = std::make_shared<assets::OverrideMap>();
  for (const auto& [path, index] : mod_files)
    overrides->emplace(path, assets::ModFile{"/mods/m" + std::to_string(index) + "/data/iop/" + path,
                                             std::make_shared<const std::string>("m" + std::to_string(index)), index});
  auto pak = std::make_shared<assets::Pak>();
  for (const std::string& path : disc_files) pak->index.emplace(path, assets::PakEntry{});
  return {pak, overrides, nullptr, nullptr};
}

// Each source as "owner kind paths".
std::vector<std::string> described(const std::vector<VoiceSource>& sources) {
  std::vector<std::string> out;
  for (const VoiceSource& source : sources) {
    std::string text = source.owner.value_or("disc");
    if (const auto* bank = std::get_if<SlotBank>(&source.kind))
      text += " bank " + bank->path;
    else
      for (const std::string& path : std::get<VariantFiles>(source.kind).paths) text += " " + path;
    out.push_back(text);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(VoiceIndex, ListsTheSourcesOfASlotBestFirst) {
  struct Case {
    std::vector<std::pair<std::string, std::uint64_t>> mod_files;
    std::vector<std::string> disc;
    Lines expected;
  };
  const Case cases[] = {
      // Nothing anywhere; only the disc.
      {{}, {}, {}},
      {{}, {"english/501.slt"}, {"disc bank english/501.slt"}},
      // One mod with a bank and variant files: the variant files first, the disc last.
      {{{"english/501.slt", 0}, {"english/501/0.wav", 0}},
       {"english/501.slt"},
       {"m0 english/501/0.wav", "m0 bank english/501.slt", "disc bank english/501.slt"}},
      // Only an `any` bank.
      {{{"any/501.slt", 0}}, {}, {"m0 bank any/501.slt"}},
      // The language folder before `any` within one mod; a later mod before both.
      {{{"any/501.slt", 0}, {"english/501.slt", 0}, {"any/501/0.ogg", 1}},
       {},
       {"m1 any/501/0.ogg", "m0 bank english/501.slt", "m0 bank any/501.slt"}},
      // An earlier mod's variant files lose to a later mod's bank.
      {{{"english/501/0.wav", 0}, {"english/501.slt", 1}}, {}, {"m1 bank english/501.slt", "m0 english/501/0.wav"}},
      // Variants stop at the first missing number.
      {{{"english/501/0.wav", 0}, {"english/501/1.ogg", 0}, {"english/501/3.wav", 0}},
       {},
       {"m0 english/501/0.wav english/501/1.ogg"}},
      // Of one mod the later extension; of two mods the later mod.
      {{{"english/501/0.wav", 0}, {"english/501/0.mp3", 0}}, {}, {"m0 english/501/0.mp3"}},
      {{{"english/501/0.wav", 1}, {"english/501/0.mp3", 0}}, {}, {"m1 english/501/0.wav"}},
      // Sixteen variants at most.
      {[] {
         std::vector<std::pair<std::string, std::uint64_t>> files;
         for (int n = 0; n < 17; ++n) files.emplace_back("english/501/" + std::to_string(n) + ".flac", 0);
         return files;
       }(),
       {},
       {[] {
         std::string text = "m0";
         for (int n = 0; n < 16; ++n) text += " english/501/" + std::to_string(n) + ".flac";
         return text;
       }()}},
  };
  for (const Case& c : cases) {
    const auto view = view_of(c.mod_files, c.disc);
    EXPECT_EQ(described(list_slot_variants(view, "english/501.slt")), c.expected)
        << ::testing::PrintToString(c.expected);
  }
  // An `any` path is looked up once, and a path without '/' has no `any` lookup.
  const auto view = view_of({{"any/501.slt", 0}, {"501.slt", 0}});
  EXPECT_EQ(described(list_slot_variants(view, "any/501.slt")), (Lines{"m0 bank any/501.slt"}));
  EXPECT_EQ(described(list_slot_variants(view, "501.slt")), (Lines{"m0 bank 501.slt"}));
}

TEST(VoiceIndex, ModOverridesAreLookedUpByNormalisedPath) {
  const auto view = view_of({{"english/501.slt", 3}});
  EXPECT_EQ(mod_override_order(view, "English\\501.SLT"), 3u);
  EXPECT_EQ(mod_override_order(view, "english/502.slt"), std::nullopt);
  const auto found = mod_override(view, "/english/501.slt");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mod_id, "m3");
  EXPECT_EQ(found->file, "/mods/m3/data/iop/english/501.slt");
}

TEST(VoiceIndex, SpeakerListsFollowTheTable) {
  using V = std::vector<std::uint16_t>;
  EXPECT_EQ(speaker_voices(SpeechKind::Hostage, 0, 0), (V{506, 1053}));
  EXPECT_EQ(speaker_voices(SpeechKind::Hostage, 0, kBlackSpeakersOnly), (V{506, 1053, 1054}));
  EXPECT_EQ(speaker_voices(SpeechKind::Hostage, 0, kChineseSpeakersOnly), (V{506, 1053, 1455}));
  EXPECT_EQ(speaker_voices(SpeechKind::Hostage, 1, 0), (V{503, 1212, 1214}));
  // Panic takes its own voices, then the pleading ones.
  EXPECT_EQ(speaker_voices(SpeechKind::Panic, 0, 0), (V{1325, 1326, 508, 509, 505, 1040, 1328, 1327, 1052, 510, 511}));
  EXPECT_EQ(speaker_voices(SpeechKind::Panic, 1, kBlackSpeakersOnly),
            (V{1234, 1235, 1226, 1227, 1228, 1198, 1197, 1237, 1236, 1211, 1230, 1231, 1232, 1233}));
  EXPECT_EQ(speaker_voices(SpeechKind::MoveOn, 1, kBlackSpeakersOnly | kChineseSpeakersOnly), V{});
  EXPECT_EQ(speaker_voices(SpeechKind::MoveOn, 0, 0), (V{1255, 1993}));
  // No CopCombat row is restricted to a group.
  EXPECT_EQ(speaker_voices(SpeechKind::CopCombat, 0, 0), speaker_voices(SpeechKind::CopCombat, 0, 12));
  EXPECT_EQ(speaker_voices(SpeechKind::CopCombat, 0, 0).size(), 11u);
  EXPECT_EQ(speech_kind_name(SpeechKind::OfficerDown), "OfficerDown");
  // Every row is a man's or a woman's voice.
  for (const SpeakerEntry& row : speaker_table()) EXPECT_NE(row.flags & 1, (row.flags >> 1) & 1) << row.voice;
}

TEST(VoiceIndex, ChannelFilesAreNumberedXmlFilesOfSoundfiles) {
  for (const char* yes : {"soundfiles/channel1.xml", "soundfiles/channel-2.xml", "soundfiles/channel+0.xml",
                          "soundfiles/channel2147483647.xml", "soundfiles/channel-2147483648.xml"})
    EXPECT_TRUE(is_channel_file(yes)) << yes;
  for (const char* no : {"soundfiles/channel.xml", "soundfiles/channel2147483648.xml", "soundfiles/channelx.xml",
                         "soundfiles/channel1.xml.bak", "soundfiles/channel1.XML", "other/channel1.xml",
                         "soundfiles/channel 1.xml", "soundfiles/channel--1.xml"})
    EXPECT_FALSE(is_channel_file(no)) << no;

  // The disc's files first, then those the mods add; each group sorted.
  auto ee = view_of({{"soundfiles/channel9.xml", 0}, {"soundfiles/channel3.xml", 0}, {"soundfiles/channel1.xml", 1},
                     {"soundfiles/notes.txt", 0}},
                    {"soundfiles/channel2.xml", "soundfiles/channel1.xml", "soundfiles/channel10.xml"});
  EXPECT_EQ(channel_files(ee), (std::vector<std::string>{"soundfiles/channel1.xml", "soundfiles/channel10.xml",
                                                         "soundfiles/channel2.xml", "soundfiles/channel3.xml",
                                                         "soundfiles/channel9.xml"}));
}

}  // namespace
}  // namespace brenvik::mods::tool
