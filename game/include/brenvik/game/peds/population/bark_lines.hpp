#pragma once
// The choice of a spoken line ("bark") for a kind of bark and a speaker: the 109 lines of the
// built-in speaker table are scored against the speaker's look and the situation, the best line
// wins, ties are broken by the caller's generator, and the caller's last line is avoided.

#include <array>
#include <cstdint>
#include <optional>

#include "brenvik/core/rng.hpp"
#include "brenvik/game/world/sim_types.hpp"

namespace brenvik::game {

struct SpeakerEntry {
  std::uint32_t flags = 0;
  std::uint16_t track = 0;
  std::uint8_t kind = 0;       // the line kind
  std::uint8_t variant = 255;  // 0 or 1 for the lines of a pair, 255 for a line alone
};
extern const std::array<SpeakerEntry, 109> speaker_table;

struct BarkSpeaker {
  std::uint32_t look = 0;
  std::uint8_t variant = 0;
  bool near = false;  // within 15 m of the caller's reference point
  bool speaker_flag_a = false;
  bool speaker_flag_b = false;
};

struct BarkContext {
  std::uint32_t level = 0;
  bool context_flag_a = false;
  bool context_flag_b = false;
  bool context_flag_c = false;
  bool context_flag_d = false;
  bool barked = false;
  bool bark_taken = false;
  bool alt_lines = false;
  bool operator==(const BarkContext&) const = default;
};

struct BarkLine {
  std::uint16_t track = 0;
  std::uint8_t variant = 255;
  bool operator==(const BarkLine&) const = default;
};

// The score of a row's flags for the speaker, 0 to 320.
std::int32_t bark_line_score(std::uint32_t flags, const BarkSpeaker& speaker, const BarkContext& context);
// No line when nothing scores 305 or more, or when only the last track does.
std::optional<BarkLine> choose_bark_line(BarkKind kind, const BarkSpeaker& speaker, const BarkContext& context,
                                         core::XorShift64Star& rng, std::optional<std::uint16_t> last);

}  // namespace brenvik::game
