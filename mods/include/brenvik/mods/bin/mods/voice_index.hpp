#pragma once
// What the voices report looks up: the channel files of the disc and the mods, the built-in
// speaker table of pedestrian speech, and where each dialogue slot's sound comes from (a mod's
// bank or variant files, in its language folder or in `any`, or the disc's own bank).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/assets/fs/asset_fs.hpp"

namespace brenvik::mods::tool {

// The situations of the speaker overview, in report order.
enum class SpeechKind : std::uint8_t {
  Hostage, Plead, CopCombat, Panic, Carjacked, Taxi, Curious, Arrest,
  Bumped, Yawn, KnockedDown, FastCar, CopHit, CopGroup, OfficerDown, MoveOn,
};
inline constexpr int kSpeechKinds = 16;
std::string_view speech_kind_name(SpeechKind kind);

struct SpeakerEntry {
  std::uint32_t flags;  // bit 0 a woman's voice; bit 19 black speakers only; bit 20 Chinese speakers only
  std::uint16_t voice;  // the track id of the voice line
  std::uint8_t kind;    // the kind code
  std::uint8_t variant;
};
std::span<const SpeakerEntry> speaker_table();

inline constexpr std::uint32_t kBlackSpeakersOnly = 4;
inline constexpr std::uint32_t kChineseSpeakersOnly = 8;
// The voices of the situation for the sex (0 men, 1 women), rows of a restricted group taken only
// when `groups` admits it; each voice once, in the order first taken.
std::vector<std::uint16_t> speaker_voices(SpeechKind kind, int sex, std::uint32_t groups);

// "soundfiles/channel<n>.xml", n a decimal number within the signed 32-bit range.
bool is_channel_file(std::string_view normalised_path);
// The disc's channel files, then those that mods add, each group sorted.
std::vector<std::string> channel_files(const assets::PakView& ee);

struct SlotBank {
  std::string path;
};
struct VariantFiles {
  std::vector<std::string> paths;  // in number order
};
struct VoiceSource {
  std::variant<SlotBank, VariantFiles> kind;
  std::optional<std::string> owner;  // the mod's id; none for the disc's bank
  // Load-order position of the mod, then 1 for the language folder (0 for `any`), then 1 for
  // variant files (0 for a bank).
  std::uint64_t order = 0;
  int in_language = 0;
  int variants = 0;
};

struct ModOverride {
  std::string mod_id;
  std::filesystem::path file;
};
std::optional<std::uint64_t> mod_override_order(const assets::PakView& view, std::string_view path);
std::optional<ModOverride> mod_override(const assets::PakView& view, std::string_view path);

// Adds the mods' sources of `path` (variant files beside it, then the file itself).
void index_mod_voices(const assets::PakView& view, std::string_view path, bool in_language,
                      std::vector<VoiceSource>& sources);
// Every source of a slot bank path ("<language>/<slot>.slt"), best first, the disc's last.
std::vector<VoiceSource> list_slot_variants(const assets::PakView& view, std::string_view path);

}  // namespace brenvik::mods::tool
