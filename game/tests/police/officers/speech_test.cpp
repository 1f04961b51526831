/*
 * Checks when an officer may speak, which line is chosen and what a spoken line leaves behind.
 * officer_speech passes its gates first, then asks choose_bark_line with a speaker built from the
 * officer's model, id hash and distance to the suspect, and finally puts the line in radio_out.
 * The generator, the record of the last line and quiet time, and the voice flags are shared
 * between speakers, so one line holds back the next. The last tests lend a pedestrian state's own
 * record to the officers to show that both groups wait for each other.
 */
#include "brenvik/game/police/officers/speech.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/peds/mod/operations.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "peds/mod/peds_fixtures.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

using peds_fixtures::add_ped;

PedsState traffic_free_peds() { return peds_fixtures::state_on(peds_fixtures::one_lane()); }

// The remark kind that is refused once Busted has been raised; kinds past 15 are treated as this
// one too.
constexpr std::uint8_t general = 2;

// One officer's surroundings with nothing in the way: unless a test changes a field, an officer
// added here is ready to speak.
struct Scene {
  PoliceState police = new_police_state(true, true, 77);
  CombatState combat = new_combat_state(CombatConfig{}, 1);
  QuietSpeech speech;
  VoiceFlags voice;
  Suspect suspect;

  // An officer at a road-block site whose character stands at `at`; answers its index.
  std::size_t add_officer(Vec3 at, std::string model = "cast/cop1.bnt", bool site = true) {
    // The character is created directly in the combat state, and the officer keeps just its id.
    NpcSpawnRequest r;
    r.model = std::move(model);
    r.position = at;
    r.order = npc_order::Passive{};
    OfficerOnFoot officer;
    officer.npc = ActorId{spawn_armed_npc(combat, r)};
    if (site) officer.site = 3;
    // An officer's own wait is 10 to 14 s, depending on its hash, so 20 is past the longest one.
    officer.speech_time = 20;
    police.officers.push_back(officer);
    return police.officers.size() - 1;
  }
  void speak(std::size_t officer, std::uint8_t kind = general, bool force = false,
             std::optional<PoliceCamera> camera = std::nullopt) {
    officer_speech(police, officer, kind, force, combat, suspect, camera, speech.record(), voice);
  }
};

// What the line chooser answers for a speaker, and the police generator after it.
struct Choice {
  std::optional<BarkLine> line;
  std::uint64_t rng_after = 0;
  bool operator==(const Choice&) const = default;
};
Choice choose(const Scene& s, BarkKind kind, const BarkSpeaker& speaker) {
  // Works on a copy, so the scene's generator still stands where it was when the officer speaks.
  // It has to be called before that, since speaking changes both the generator and the last line.
  core::XorShift64Star rng = s.police.rng;
  Choice c;
  c.line = choose_bark_line(kind, speaker, s.voice, rng, s.speech.last_line);
  c.rng_after = rng.state;
  return c;
}

TEST(OfficerVoices, ByModelWithoutCaseAndTheVariant) {
  // Letter case does not matter, and a model that is not known, or is empty, gets the default
  // voice 0x00201201. The variant flag changes cop7 from 0x20001001 to 0x20201001 but leaves cop3
  // and cop1 as they are.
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
  // One hash drives several choices. For id 7, the remainder 3 makes the officer's wait 3 + 10 =
  // 13 s, and the hash is odd, which decides between the two lines of a pair.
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
  // The head is taken 1.6 above the character's position, which is at height 0 here.
  EXPECT_EQ(out.position, (Vec3{1, 1.6f, 2}));
  ASSERT_TRUE(s.speech.last_line);
  EXPECT_EQ(out.a, *s.speech.last_line);
  EXPECT_EQ(s.speech.quiet_time, 0.0f);
  // Both clocks start again, the officer's own and the shared one, and both flags are raised.
  // Together these silence the other officers for the rest of the tick.
  EXPECT_EQ(s.police.officers[i].speech_time, 0.0f);
  EXPECT_TRUE(s.voice.barked);
  EXPECT_TRUE(s.voice.bark_taken);
}

TEST(OfficerSpeech, TheLineIsTheChoosersForTheOfficer) {
  // Each case gives the chooser one speaker; `wrong` is a speaker the case tells apart from it
  // (another line or other draws), so that a wrong input to the chooser shows.
  struct Case {
    const char* name;
    const char* model;
    std::uint32_t id;  // the character's id: the parity of its hash picks a pair's line
    Vec3 suspect;      // the officer stands at (1, 0, 2)
    bool in_car, alt_lines;
    std::uint8_t kind;
    BarkKind line_kind;
    void (*wrong)(BarkSpeaker&);
  };
  // The suspect counts as near below 15 m. The officer stands at z = 2, so a suspect at 16.9 is
  // 14.9 m away and near, while one at 17.1 is 15.1 m away and far.
  const Case cases[] = {
      {"the model's voice", "cast/cop8_female.bnt", 1, {1, 0, 5}, false, false, general, BarkKind::CopCombat,
       [](BarkSpeaker& b) { b.look = voice_of_model("", false); }},
      {"the variant voice", "cast/cop7.bnt", 1, {1, 0, 5}, false, true, general, BarkKind::CopCombat,
       [](BarkSpeaker& b) { b.look = voice_of_model("cast/cop7.bnt", false); }},
      {"an odd hash", "cast/cop1.bnt", 1, {1, 0, 5}, false, false, general, BarkKind::CopCombat,
       [](BarkSpeaker& b) { b.variant ^= 1; }},
      {"an even hash", "cast/cop1.bnt", 2, {1, 0, 5}, false, false, general, BarkKind::CopCombat,
       [](BarkSpeaker& b) { b.variant ^= 1; }},
      {"an arrest", "cast/cop1.bnt", 1, {1, 0, 5}, false, false, 7, BarkKind::Arrest, nullptr},
      {"the suspect near", "cast/cop1.bnt", 1, {1, 0, 16.9f}, false, false, general, BarkKind::CopCombat,
       [](BarkSpeaker& b) { b.near = !b.near; }},
      {"the suspect far", "cast/cop1.bnt", 1, {1, 0, 17.1f}, false, false, general, BarkKind::CopCombat,
       [](BarkSpeaker& b) { b.near = !b.near; }},
      {"the suspect in a car", "cast/cop1.bnt", 1, {1, 0, 5}, true, false, general, BarkKind::CopCombat,
       [](BarkSpeaker& b) { b.speaker_flag_b = !b.speaker_flag_b; }},
      {"a kind past 15 is the general one", "cast/cop1.bnt", 1, {1, 0, 5}, false, false, 99, BarkKind::CopCombat,
       nullptr},
  };
  for (const Case& c : cases) {
    Scene s;
    // The next spawned character takes this id, which is how a case picks the parity of the hash.
    s.combat.next_npc_id = c.id;
    const std::size_t i = s.add_officer({1, 0, 2}, c.model);
    s.suspect.position = c.suspect;
    s.suspect.in_car = c.in_car;
    s.voice.alt_lines = c.alt_lines;
    const std::uint32_t h = officer_hash(s.police.officers[i].npc);
    BarkSpeaker speaker;
    speaker.look = voice_of_model(c.model, c.alt_lines);
    speaker.variant = static_cast<std::uint8_t>(h & 1);
    speaker.near = distance(Vec3{1, 0, 2}, c.suspect) < 15.0f;
    speaker.speaker_flag_a = false;
    speaker.speaker_flag_b = c.in_car;
    // Worked out before the officer speaks, from the same generator state and last line.
    const Choice want = choose(s, c.line_kind, speaker);
    if (c.wrong) {
      BarkSpeaker wrong = speaker;
      c.wrong(wrong);
      // Guards the case itself: if the altered speaker led to the same line and the same draws, a
      // mistake in that input would go unnoticed.
      EXPECT_NE(choose(s, c.line_kind, wrong), want) << c.name << ": the case does not tell the inputs apart";
    }
    s.speak(i, c.kind);
    // Compared even when no line was found, because the chooser may have drawn from the generator
    // all the same.
    EXPECT_EQ(s.police.rng.state, want.rng_after) << c.name;
    if (!want.line) {
      EXPECT_TRUE(s.police.radio_out.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(s.police.radio_out.size(), 1u) << c.name;
    const VoiceOut& out = s.police.radio_out[0];
    EXPECT_EQ(out.a, want.line->track) << c.name;
    // A line variant of 255 gives 0. Otherwise the number is the hash's remainder by 3 plus 1, so
    // from 1 to 3.
    EXPECT_EQ(out.b, want.line->variant == 255 ? 0u : h % 3 + 1) << c.name;
  }
}

TEST(OfficerSpeech, TwoOfficersInOneTickOnlyTheFirstSpeaks) {
  Scene s;
  const std::size_t a = s.add_officer({1, 0, 2});
  const std::size_t b = s.add_officer({3, 0, 2});
  s.speak(a);
  s.speak(b);
  EXPECT_EQ(s.police.radio_out.size(), 1u);
  // A refused officer keeps its clock, so it has not lost its turn once the others are quiet.
  EXPECT_EQ(s.police.officers[b].speech_time, 20.0f);
}

TEST(OfficerSpeech, TheGates) {
  struct Case {
    const char* name;
    void (*prepare)(Scene&, std::size_t);
    bool speaks;
  };
  // Each case spoils or restores one condition of a ready officer. Both waits include their limit:
  // an officer whose hash gives 13 s is refused at 12.99 and speaks at 13, and the shared quiet
  // time is refused at 4.9 and enough at 5.0.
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
  // In view within 60 degrees of the camera's direction.
  struct Case {
    float degrees;
    bool in_view;
  };
  for (const Case c : {Case{0, true}, Case{59, true}, Case{61, false}, Case{180, false}}) {
    Scene s;
    const std::size_t i = s.add_officer({0, 0, 10});
    // The officer stays at +z and the camera turns away from it by this angle.
    const float a = c.degrees * 3.1415927f / 180.0f;
    s.speak(i, general, false, PoliceCamera{{0, 0, 0}, {std::sin(a), 0, std::cos(a)}});
    EXPECT_EQ(s.police.radio_out.size(), c.in_view ? 1u : 0u) << c.degrees;
  }
}

TEST(OfficerSpeech, AForcedRemarkPassesTheWaitsButNoOtherGate) {
  Scene s;
  const std::size_t i = s.add_officer({1, 0, 2});
  // Both clocks at 0 would refuse an ordinary remark. Forcing raises them to 1000 first, which
  // satisfies either wait, and the gates are tried after that.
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
  // The camera looks along -z while the officer stands at +z, directly behind it.
  unseen.speak(k, 13, true, PoliceCamera{{0, 0, 0}, {0, 0, -1}});
  EXPECT_TRUE(unseen.police.radio_out.empty());

  Scene no_site;  // no camera: only the site rule refuses it
  const std::size_t m = no_site.add_officer({1, 0, 2}, "cast/cop1.bnt", false);
  no_site.speak(m, 13, true);
  EXPECT_TRUE(no_site.police.radio_out.empty());
  EXPECT_FALSE(no_site.speech.last_line);

  Scene quiet;  // officers say nothing this tick
  const std::size_t q = quiet.add_officer({1, 0, 2});
  quiet.voice.bark_taken = true;
  quiet.speak(q, 13, true);
  EXPECT_TRUE(quiet.police.radio_out.empty());
  // No last line means that the refusal came before a line was chosen, unlike a line lost to a
  // busy voice.
  EXPECT_FALSE(quiet.speech.last_line);
  EXPECT_EQ(quiet.police.officers[q].speech_time, 1000.0f);
}

TEST(OfficerSpeech, ALineSpokenWhileTheVoiceIsBusyIsNotEmitted) {
  Scene s;
  const std::size_t i = s.add_officer({1, 0, 2});
  // The voice is already in use this tick, but officers are not yet barred from speaking. The line
  // is therefore chosen and the shared clock restarted, while nothing reaches radio_out.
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
  // The record refers to the pedestrian state's own fields, so the officer reads their clock and
  // writes back to it.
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

TEST(OfficerSpeech, APedestrianBarkWaitsFiveSecondsAfterAnOfficer) {
  PedsState peds = traffic_free_peds();
  Ped& walker = add_ped(peds, {0, 0, 0});
  walker.real = 1;
  // Long enough that the walker's own pause cannot be what stops it later.
  walker.since_bark = 100;
  BarkSpeaker speaker;
  speaker.look = peds.population.models[0].look;
  speaker.variant = static_cast<std::uint8_t>(1 - walker.id.value % 2);
  std::optional<BarkKind> kind;
  // Looks for a kind that has a line for this walker, so that silence later means the pause and
  // not a missing line. Each try uses a copy of the generator, leaving the real one unmoved.
  for (int k = 0; k < 16 && !kind; ++k) {
    core::XorShift64Star rng = peds.rng;
    if (choose_bark_line(static_cast<BarkKind>(k), speaker, peds.bark_context, rng, std::nullopt))
      kind = static_cast<BarkKind>(k);
  }
  ASSERT_TRUE(kind);
  // An officer speaks through the bubble's record: the pedestrians' clock starts again.
  Scene s;
  const std::size_t i = s.add_officer({1, 0, 2});
  officer_speech(s.police, i, general, false, s.combat, s.suspect, std::nullopt, {peds.last_track, peds.bark_time},
                 s.voice);
  ASSERT_EQ(s.police.radio_out.size(), 1u);
  EXPECT_EQ(peds.bark_time, 0.0f);
  // Without this the chooser might avoid the track the officer has just used.
  peds.last_track.reset();  // so that only the pause can stop the pedestrian's line
  peds.bark_time += 4.9f;   // as the pedestrian step counts it
  ped_bark(peds, 0, *kind);
  EXPECT_TRUE(peds.events.empty());
  // 4.9 + 0.1 reaches the 5 s limit, which is included.
  peds.bark_time += 0.1f;
  ped_bark(peds, 0, *kind);
  EXPECT_EQ(peds.events.size(), 1u);
}

TEST(OfficerSpeech, AnOfficerPastTheListStops) {
  Scene s;
  // The officer list is empty, so index 0 is already past its end. The call has to stop the
  // program with a message naming the police officer; the test framework runs it in a process of
  // its own.
  EXPECT_DEATH(s.speak(0), "police officer");
}

}  // namespace
}  // namespace brenvik::game
