/*
 * Builds the catalogue of a channel file from its markup. The bytes become an element tree; the
 * children of the music and dialogue sections become tracks stored by id, with their slots and the
 * loops of those slots, and other top-level elements are kept whole under their upper-cased names.
 * Names match without regard to ASCII case. A track or slot without a readable id is left out,
 * while markup that does not parse or a wrong root name fails the build.
 */
#include "brenvik/mods/sound/catalogue.hpp"

#include <fmt/format.h>

#include "brenvik/core/text.hpp"

namespace brenvik::mods {
namespace {

// The white-space-separated words of a text.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  // The value npos means that the scan is not inside a word.
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    // next_code_point moves `pos` past the character, so its first byte is remembered here to end
    // a word before a space of several bytes.
    const std::size_t at = pos;
    const bool space = core::is_unicode_white_space(core::next_code_point(text, pos));
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Decimal digits with at most one leading '+', within the type's range.
template <class U>
std::optional<U> read_number(std::string_view word) {
  auto value = core::parse_int<U>(word);
  if (!value) return std::nullopt;
  return *value;
}

// The first match wins, and the pointer is good only as long as the children it points into.
const SoundElement* first_child(std::span<const SoundElement> children, std::string_view key) {
  for (const SoundElement& child : children)
    if (same_markup_name(child.name, key)) return &child;
  return nullptr;
}

// A missing child and an empty one both give an empty string.
std::string child_text(const SoundElement& element, std::string_view key) {
  const SoundElement* child = first_child(element.children, key);
  return child ? std::string(core::trim(child->text)) : std::string();
}

// The numbers of the first `list` child of the first `holder` child; unreadable words skipped.
template <class U>
std::vector<U> child_list(const SoundElement& element, std::string_view holder) {
  std::vector<U> out;
  const SoundElement* outer = first_child(element.children, holder);
  const SoundElement* list = outer ? first_child(outer->children, "list") : nullptr;
  if (!list) return out;
  // With 8-bit numbers the text "1 x 300" gives just 1: "x" is not a number and 300 is out of
  // range.
  for (const std::string_view word : words(list->text))
    if (auto value = read_number<U>(word)) out.push_back(*value);
  return out;
}

// Only the first word counts: "120.5 140" gives 120.5, and a first word that is no number gives
// nothing, even if a later one is.
std::optional<float> child_bpm(const SoundElement& element) {
  const SoundElement* child = first_child(element.children, "bpm");
  if (!child) return std::nullopt;
  const auto all = words(child->text);
  if (all.empty()) return std::nullopt;
  auto value = core::parse_f32(all.front());
  if (!value) return std::nullopt;
  return *value;
}

// A track without an ID child is numbered by its own name after its first six bytes.
std::optional<std::uint32_t> track_id(const SoundElement& track) {
  // An ID child whose number cannot be read counts as missing, so the name is tried next.
  if (auto id = markup_child_number(track.children, "ID")) return id;
  const std::string_view name = track.name;
  // A name such as "TRACK_12" gives 12; with six bytes or fewer nothing is left to read.
  if (name.size() <= 6) return std::nullopt;
  const auto seventh = static_cast<std::uint8_t>(name[6]);
  if ((seventh & 0xC0) == 0x80) return std::nullopt;  // the middle of a character
  return read_number<std::uint32_t>(name.substr(6));
}

void add_section(VoiceCatalogue& catalogue, const SoundElement& section, TrackKind kind) {
  for (const SoundElement& element : section.children) {
    const auto id = track_id(element);
    if (!id) continue;
    ChannelTrack track;
    track.song_name = child_text(element, "song_name");
    track.name = child_text(element, "name");
    track.slots = slot_entries(element);
    track.slot_playlist = child_list<std::uint32_t>(element, "slotplaylist");
    track.id = *id;
    track.kind = kind;
    // Both kinds of track share this map, so a later track replaces an earlier one with the same
    // id, even one from the other section.
    catalogue.tracks.insert_or_assign(*id, std::move(track));
  }
}

}  // namespace

// Reads the first word only. No such child, a child without text and an unreadable word all give
// the same empty result.
std::optional<std::uint32_t> markup_child_number(std::span<const SoundElement> children, std::string_view key) {
  const SoundElement* child = first_child(children, key);
  if (!child) return std::nullopt;
  const auto all = words(child->text);
  if (all.empty()) return std::nullopt;
  return read_number<std::uint32_t>(all.front());
}

std::vector<ChannelSlot> slot_entries(const SoundElement& track) {
  std::vector<ChannelSlot> out;
  for (const SoundElement& child : track.children) {
    if (!same_markup_name(child.name, "SLOT")) continue;
    const auto id = markup_child_number(child.children, "ID");
    // A slot is dropped without a readable id, unlike a loop, which stays with empty fields.
    if (!id) continue;
    out.push_back({child_list<std::uint8_t>(child, "playlist"), loop_entries(child), *id});
  }
  return out;
}

std::vector<ChannelLoop> loop_entries(const SoundElement& slot) {
  std::vector<ChannelLoop> out;
  for (const SoundElement& child : slot.children) {
    if (!same_markup_name(child.name, "LOOP")) continue;
    out.push_back({child_text(child, "name"), markup_child_number(child.children, "BEATS"), child_bpm(child)});
  }
  return out;
}

core::Result<VoiceCatalogue> build_voice_catalogue(std::span<const std::uint8_t> bytes) {
  const SoundElement root = BRENVIK_TRY(parse_sound_markup(bytes));
  // Markup with several top-level elements arrives under an outer element with an empty name, so
  // it is refused here too.
  if (!same_markup_name(root.name, "bvkchannel")) return core::fail("not a channel file (root <{}>)", root.name);
  VoiceCatalogue catalogue;
  for (const SoundElement& child : root.children) {
    // Sections of tracks may repeat and add up, but when another name repeats, its last element
    // replaces the earlier one.
    const std::string upper = core::ascii_uppercase(child.name);
    if (upper == "MUSIC")
      add_section(catalogue, child, TrackKind::Music);
    else if (upper == "DIALOGUE")
      add_section(catalogue, child, TrackKind::Dialogue);
    else
      catalogue.sections.insert_or_assign(upper, child);
  }
  return catalogue;
}

}  // namespace brenvik::mods
