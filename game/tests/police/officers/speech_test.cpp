#include "brenvik/game/police/officers/speech.hpp"

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::game {
namespace {

constexpr std::uint8_t general = 2;

struct Scene {
  PoliceState police = new_police_state(true, true, 77);
  CombatState combat = new_combat_state(CombatConfig{}, 1);
  QuietSpeech speech;
  VoiceFlags voice;
  Suspect suspect;

  // An officer at a road-block site whose character stands at `at`; answers its index.
  std::size_t add_officer(Vec3 at, std::string model = "cast/cop1.bnt", bool site = true) {
    NpcSpawnRequest r;
    r.model = std::move(model);
    r.position = at;
    r.order = npc_order::Passive{};
    OfficerOnFoot officer;
    officer.npc = ActorId{spawn_armed_npc(combat, r)};
    if (site) officer.site = 3;
    officer.speech_time = 20;
    police.officers.push_back(officer);
    return police.officers.size() - 1;
  }
  void speak(std::size_t officer, std::uint8_t kind = general, bool force = false,
             std::optional<PoliceCamera> camera = std::nullopt) {
    officer_speech(police, officer, kind, force, combat, suspect, camera, speech.record(), voice);
  }
};

TEST(OfficerVoices, ByModelWithoutCaseAndTheVariant) {
  EXPECT_EQ(voice_of_model("CAST/COP8_FEMALE.BNT", false), 0x00202201u);
  EXPECT_EQ(voice_of_model("cast/cop1.bnt", false), 0x00201202u);
  EXPECT_EQ(voice_of_model("cast/cop12_female.bnt", false), 0x00202401u);
  EXPECT_EQ(voice_of_model("cast/civilian.bnt", false), 0x00201201u);
  EXPECT_EQ(voice_of_model("", false), 0x00201201u);
  EXPECT_EQ(voice_of_model("cast/cop7.bnt", false), 0x20001001u);
  EXPECT_EQ(voice_of_model("cast/cop7.bnt", true), 0x20201001u);
  EXPECT_EQ(voice_of_model("cast/cop3.bnt", true), 0x00101802u);  // already of a voice set
  EXPECT_EQ(voice_of_model("cast/cop1.bnt", true), 0x00201202u);
}

TEST(OfficerSpeech, TheHashOfIdSeven) {
  const std::uint32_t h = officer_hash(ActorId{7});
  EXPECT_EQ(h, 1030549473u);
  EXPECT_EQ(h % 5, 3u);
  EXPECT_EQ(h % 3 + 1, 1u);
}

TEST(OfficerSpeech, ASpokenLineGoesOutAtTheHead) {
  Scene s;
  const std::size_t i = s.add_officer({1, 0, 2});
  s.speak(i);
  ASSERT_EQ(s.police.radio_out.size(), 1u);
  const VoiceOut& out = s.police.radio_out[0];
  EXPECT_EQ(out.kind, 1u);
  EXPECT_EQ(out.position, (Vec3{1, 1.6f, 2}));
  ASSERT_TRUE(s.speech.last_line);
  EXPECT_EQ(out.a, *s.speech.last_line);
  EXPECT_EQ(s.speech.quiet_time, 0.0f);
  EXPECT_EQ(s.police.officers[i].speech_time, 0.0f);
  EXPECT_TRUE(s.voice.barked);
  EXPECT_TRUE(s.voice.bark_taken);
  const std::uint32_t h = officer_hash(s.police.officers[i].npc);
  EXPECT_TRUE(out.b == 0 || out.b == h % 3 + 1) << out.b;
}

TEST(OfficerSpeech, TwoOfficersInOneTickOnlyTheFirstSpeaks) {
  Scene s;
  const std::size_t a = s.add_officer({1, 0, 2});
  const std::size_t b = s.add_officer({3, 0, 2});
  s.speak(a);
  s.speak(b);
  EXPECT_EQ(s.police.radio_out.size(), 1u);
  EXPECT_EQ(s.police.officers[b].speech_time, 20.0f);
}

TEST(OfficerSpeech, TheGates) {
  struct Case {
    const char* name;
    void (*prepare)(Scene&, std::size_t);
    bool speaks;
  };
  const Case cases[] = {
      {"ready", [](Scene&, std::size_t) {}, true},
      {"officer spoke recently",
       [](Scene& s, std::size_t i) { s.police.officers[i].speech_time = static_cast<float>(officer_hash(s.police.officers[i].npc) % 5 + 10) - 0.01f; },
       false},
      {"officer's wait just over",
       [](Scene& s, std::size_t i) { s.police.officers[i].speech_time = static_cast<float>(officer_hash(s.police.officers[i].npc) % 5 + 10); },
       true},
      {"someone spoke 4.9 s ago", [](Scene& s, std::size_t) { s.speech.quiet_time = 4.9f; }, false},
      {"quiet for 5 s", [](Scene& s, std::size_t) { s.speech.quiet_time = 5.0f; }, true},
      {"officers quiet", [](Scene& s, std::size_t) { s.voice.bark_taken = true; }, false},
      {"busted", [](Scene& s, std::size_t) { s.police.busted_raised = true; }, false},
      {"no site", [](Scene& s, std::size_t i) { s.police.officers[i].site.reset(); }, false},
      {"no site with the variant voices",
       [](Scene& s, std::size_t i) {
         s.police.officers[i].site.reset();
         s.voice.alt_lines = true;
       },
       true},
      {"no character", [](Scene& s, std::size_t) { s.combat.npcs.clear(); }, false},
  };
  for (const Case& c : cases) {
    Scene s;
    const std::size_t i = s.add_officer({1, 0, 2});
    c.prepare(s, i);
    s.speak(i);
    EXPECT_EQ(s.police.radio_out.size(), c.speaks ? 1u : 0u) << c.name;
  }
  // Kind 2 is refused after Busted, other kinds are not.
  Scene s;
  const std::size_t i = s.add_officer({1, 0, 2});
  s.police.busted_raised = true;
  s.speak(i, 7);
  EXPECT_EQ(s.police.radio_out.size(), 1u);
}

TEST(OfficerSpeech, TheCameraMustSeeTheOfficer) {
  for (bool in_view : {true, false}) {
    Scene s;
    const std::size_t i = s.add_officer({0, 0, 10});
    s.speak(i, general, false, PoliceCamera{{0, 0, 0}, {0, 0, in_view ? 1.0f : -1.0f}});
    EXPECT_EQ(s.police.radio_out.size(), in_view ? 1u : 0u);
  }
}

TEST(OfficerSpeech, AForcedRemarkPassesTheWaitsButNoOtherGate) {
  Scene s;
  const std::size_t i = s.add_officer({1, 0, 2});
  s.police.officers[i].speech_time = 0;
  s.speech.quiet_time = 0;
  s.speak(i, 13, true);
  EXPECT_EQ(s.police.radio_out.size(), 1u);

  Scene busted;
  const std::size_t j = busted.add_officer({1, 0, 2});
  busted.police.busted_raised = true;
  busted.speak(j, general, true);
  EXPECT_TRUE(busted.police.radio_out.empty());
  EXPECT_EQ(busted.police.officers[j].speech_time, 1000.0f);  // the timers were already raised
  EXPECT_EQ(busted.speech.quiet_time, 1000.0f);

  Scene unseen;
  const std::size_t k = unseen.add_officer({0, 0, 10}, "cast/cop1.bnt", false);
  unseen.speak(k, 13, true, PoliceCamera{{0, 0, 0}, {0, 0, -1}});
  EXPECT_TRUE(unseen.police.radio_out.empty());
}

TEST(OfficerSpeech, ALineSpokenWhileTheVoiceIsBusyIsNotEmitted) {
  Scene s;
  const std::size_t i = s.add_officer({1, 0, 2});
  s.voice.barked = true;
  s.speak(i);
  EXPECT_TRUE(s.police.radio_out.empty());
  EXPECT_TRUE(s.speech.last_line);  // counted as spoken
  EXPECT_EQ(s.speech.quiet_time, 0.0f);
  EXPECT_FALSE(s.voice.bark_taken);
}

TEST(OfficerSpeech, TheSpeechRecordIsTheBubblesPedestrians) {
  PedsState peds = new_peds_state(PedsConfig{}, nullptr, PedPopulation{}, 1);
  Scene s;
  const std::size_t i = s.add_officer({1, 0, 2});
  peds.bark_time = 4.9f;  // a pedestrian spoke 4.9 s ago
  officer_speech(s.police, i, general, false, s.combat, s.suspect, std::nullopt, {peds.last_track, peds.bark_time},
                 s.voice);
  EXPECT_TRUE(s.police.radio_out.empty());
  peds.bark_time = 5.0f;
  officer_speech(s.police, i, general, false, s.combat, s.suspect, std::nullopt, {peds.last_track, peds.bark_time},
                 s.voice);
  ASSERT_EQ(s.police.radio_out.size(), 1u);
  EXPECT_EQ(peds.bark_time, 0.0f);
  EXPECT_EQ(peds.last_track, std::optional<std::uint16_t>(static_cast<std::uint16_t>(s.police.radio_out[0].a)));
}

TEST(OfficerSpeech, AnOfficerPastTheListStops) {
  Scene s;
  EXPECT_DEATH(s.speak(0), "police officer");
}

}  // namespace
}  // namespace brenvik::game
