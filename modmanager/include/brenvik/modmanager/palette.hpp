#pragma once
// The mod manager's palette and the text builders that give the list, the menus and the dialogs
// one look: buttons at 17 points, headings in Cabin Bold at 22 points.

#include <optional>
#include <string_view>

#include "brenvik/modmanager/toolkit/geometry.hpp"
#include "brenvik/modmanager/toolkit/text.hpp"

namespace brenvik::modmanager {

namespace toolkit {
class Ui;
}  // namespace toolkit

inline constexpr toolkit::Colour kAccent{214, 196, 34};  // title and heading bars, mods that load
inline constexpr toolkit::Colour kError{226, 122, 96};   // failures, broken mods, load-order notes
// Every text colour reads at least 4.5:1 against what it is drawn on (the window, the panels, a
// row that is on, the notes box, and buttons at rest, hovered and pressed).
inline constexpr toolkit::Colour kDim{138, 141, 146};    // paths, versions, ids, "Off"
inline constexpr toolkit::Colour kMuted{178, 180, 184};  // names of mods that are off, descriptions
inline constexpr toolkit::Colour kBright{238, 238, 238}; // headings, mods that are on, results

// The fill of a row whose mod is on, and the notes box's fill over the window.
inline constexpr toolkit::Colour kOnRowFill{18, 21, 28};
inline constexpr std::uint8_t kNotesFillAlpha = 31;

inline constexpr float kButtonTextSize = 17.0f;

// A text of that size with no colour of its own.
toolkit::RichText button_text(std::string_view text, float size);
// Cabin Bold at 22 points in the bright colour.
toolkit::RichText heading_text(std::string_view text);
// The heading as a label, with a 28 × 2 accent bar painted 3 points below it (taking no room).
void section_heading(toolkit::Ui& ui, std::string_view text, std::optional<toolkit::Colour> colour = std::nullopt);

// Texts laid out every frame from a mod's files or settings.ron (a row's name, version, id,
// description, By/Needs and status, the status line, a job's label, the confirmation) are cut to
// this many characters, with "…", so a huge mod.ron costs each frame no more than the cut.
inline constexpr std::size_t kMaxShownChars = 2000;
std::string cut_for_display(std::string_view text);

}  // namespace brenvik::modmanager
