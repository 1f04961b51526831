/*
 * Decides whether one officer on foot speaks now and, if so, queues the line in the police radio
 * output. officer_speech runs a chain of checks on timers, camera, voice flags and the officer's
 * site, and returns at the first that fails. A hash of the officer's id spreads waits and variants
 * over the officers, while the model's name picks the voice. The voice flags are shared between
 * calls, so within a tick the first officer through is the one heard.
 */
#include "brenvik/game/police/officers/speech.hpp"

#include <algorithm>
#include <array>

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/peds/population/bark_lines.hpp"
#include "brenvik/game/traffic/graph/road_graph.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

struct ModelVoice {
  std::string_view model;
  std::uint32_t voice;
};
constexpr std::array<ModelVoice, 12> officer_voices{{
    {"cast/cop1.bnt", 0x00201202},
    {"cast/cop2.bnt", 0x00201204},
    {"cast/cop3.bnt", 0x00101802},
    {"cast/cop4.bnt", 0x00101801},
    {"cast/cop5.bnt", 0x00201401},
    {"cast/cop6.bnt", 0x00201401},
    {"cast/cop7.bnt", 0x20001001},
    {"cast/cop8_female.bnt", 0x00202201},
    {"cast/cop9_female.bnt", 0x00202202},
    {"cast/cop10_female.bnt", 0x00102801},
    {"cast/cop11_female.bnt", 0x00102804},
    {"cast/cop12_female.bnt", 0x00202401},
}};
constexpr std::uint32_t default_voice = 0x00201201;
constexpr std::uint32_t voice_set_a = 0x00100000;
constexpr std::uint32_t voice_set_b = 0x00200000;

constexpr float between_voices = 5.0f;
constexpr float forced_wait = 1000.0f;
constexpr float in_view = 0.5f;
constexpr float near_suspect = 15.0f;
constexpr float head_height = 1.6f;
constexpr std::uint8_t general_remark = 2;
constexpr std::uint8_t no_variations = 255;

BarkKind line_kind(std::uint8_t kind) {
  // Values outside 1 to 15 count as the general category.
  return kind >= 1 && kind <= 15 ? static_cast<BarkKind>(kind) : static_cast<BarkKind>(general_remark);
}

}  // namespace

std::uint32_t voice_of_model(std::string_view model, bool variant) {
  std::uint32_t v = default_voice;
  for (const ModelVoice& entry : officer_voices)
    if (core::equals_ignoring_ascii_case(entry.model, model)) v = entry.voice;
  // Adds the second set when the code has neither set bit: 0x20001001 becomes 0x20201001, while
  // 0x00201202 stays as it is.
  if (variant && (v & (voice_set_a | voice_set_b)) == 0) v += voice_set_b;
  return v;
}

// The same id gives the same number, so an officer keeps its wait and variant between calls. Id 0
// gives 3 * 1664525 + 1013904223 = 1018897798: a wait of 13, variant 0 and variation 2. Unsigned
// arithmetic wraps on large ids.
std::uint32_t officer_hash(ActorId npc) { return (npc.value + 3u) * 1664525u + 1013904223u; }

void officer_speech(PoliceState& police, std::size_t index, std::uint8_t kind, bool force,
                    const CombatState& characters, const Suspect& suspect, const std::optional<PoliceCamera>& camera,
                    SpeechRecord speech, VoiceFlags& voice) {
  if (index >= police.officers.size()) traffic::index_out_of_bounds("police officer", index, police.officers.size());
  OfficerOnFoot& officer = police.officers[index];
  if (force) {
    // Lifts both timers above their limits; the camera, flag and site checks below still apply to
    // a forced line.
    officer.speech_time = forced_wait;
    speech.quiet_time = forced_wait;
  }
  const auto npc = std::find_if(characters.npcs.begin(), characters.npcs.end(),
                                [&](const ArmedNpc& n) { return n.id == officer.npc.value; });
  if (npc == characters.npcs.end()) return;
  if (camera) {
    const Vec3 to = npc->pos - camera->position;
    const float len = length(to);
    // With the camera exactly at the officer the length is 0 and the product is not a number; the
    // negated comparison then returns instead of speaking.
    if (!(dot(to * (1.0f / len), camera->direction) > in_view)) return;
  }
  const std::uint32_t h = officer_hash(officer.npc);
  // The wait is 10 to 14, depending on the officer's hash.
  if (static_cast<float>(h % 5 + 10) > officer.speech_time) return;
  if (speech.quiet_time < between_voices) return;
  if (voice.bark_taken) return;
  if (kind == general_remark && police.busted_raised) return;
  if (!voice.alt_lines && !officer.site) return;

  BarkSpeaker speaker;
  speaker.look = voice_of_model(npc->model, voice.alt_lines);
  speaker.variant = static_cast<std::uint8_t>(h & 1);
  speaker.near = distance(npc->pos, suspect.position) < near_suspect;
  speaker.speaker_flag_a = false;
  speaker.speaker_flag_b = suspect.in_car;
  const std::optional<BarkLine> line = choose_bark_line(line_kind(kind), speaker, voice, police.rng, speech.last_line);
  // Without a line the timers are not reset, so the officer can try again on the next call.
  if (!line) return;
  const std::uint32_t variation = line->variant == no_variations ? 0 : h % 3 + 1;

  // The officer's wait starts over even when the check below keeps the line from being queued.
  officer.speech_time = 0;
  speech.quiet_time = 0;
  speech.last_line = line->track;
  if (voice.barked) return;  // spoken, but only one voice line goes out a tick
  voice.barked = true;
  voice.bark_taken = true;
  police.radio_out.push_back({1, line->track, variation, npc->pos + Vec3{0, head_height, 0}});
}

}  // namespace brenvik::game
