#pragma once
// The dialogue catalogue: the music and dialogue tracks of one sound channel file, each with its
// slot play list and its slots (banks of recorded variants with their play lists and loops).
// Everything inside the file is read leniently: what does not read is left out.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/mods/sound/markup.hpp"

namespace brenvik::mods {

enum class TrackKind { Dialogue, Music };

struct ChannelLoop {
  std::string name;
  std::optional<std::uint32_t> beats;
  std::optional<float> bpm;
  bool operator==(const ChannelLoop&) const = default;
};

struct ChannelSlot {
  std::vector<std::uint8_t> playlist;  // variant numbers
  std::vector<ChannelLoop> loops;
  std::uint32_t id = 0;
  bool operator==(const ChannelSlot&) const = default;
};

struct ChannelTrack {
  std::string song_name;
  std::string name;
  std::vector<ChannelSlot> slots;
  std::vector<std::uint32_t> slot_playlist;
  std::uint32_t id = 0;
  TrackKind kind = TrackKind::Dialogue;
  bool operator==(const ChannelTrack&) const = default;
};

struct VoiceCatalogue {
  std::map<std::uint32_t, ChannelTrack> tracks;  // a later track of the same id replaces an earlier one
  // The root's other children, by upper-cased name; a later one replaces an earlier one.
  std::map<std::string, SoundElement> sections;
};

// Reads a channel file: the markup's errors, or "not a channel file (root <{}>)" when the root is
// not named bvkchannel (ASCII case ignored).
core::Result<VoiceCatalogue> build_voice_catalogue(std::span<const std::uint8_t> bytes);

// The number in the first word of the first child named `key` (ASCII case ignored): decimal
// digits with at most one leading '+', at most 4294967295. Later children of that name are not
// looked at.
std::optional<std::uint32_t> markup_child_number(std::span<const SoundElement> children, std::string_view key);

// The SLOT children of a track element (those without an ID left out) and the LOOP children of
// a slot element, in document order.
std::vector<ChannelSlot> slot_entries(const SoundElement& track);
std::vector<ChannelLoop> loop_entries(const SoundElement& slot);

}  // namespace brenvik::mods
