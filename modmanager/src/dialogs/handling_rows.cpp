/*
 * Draws the rows for the optional handling sources and writes each choice straight into the value
 * the caller passes by reference. The two path rows open a picker and offer a Clear button only
 * while a path is set; the third row is a combo box over a fixed table of choices. Nothing is kept
 * here between frames.
 */
#include "brenvik/modmanager/dialogs/handling_rows.hpp"

#include <array>

#include "brenvik/gta5/pack/build_driver.hpp"
#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/platform.hpp"
#include "brenvik/modmanager/toolkit/ui.hpp"

namespace brenvik::modmanager {

using gta5::HandlingChoice;
using toolkit::RichText;
using toolkit::Ui;

namespace {

struct ChoiceText {
  HandlingChoice choice;
  std::string_view text;
};
// Serves both the combo's list, in this order, and the text of the closed combo. The first entry
// is also the fallback text, so reordering the table changes that too.
constexpr std::array<ChoiceText, 3> kChoiceTexts{{
    {HandlingChoice::EveryCar, "every car"},
    {HandlingChoice::ExtraCars, "the extra cars"},
    {HandlingChoice::NoCar, "no car"},
}};

void handling_choice_list(Ui& list, HandlingChoice& gta_handling) {
  for (const ChoiceText& entry : kChoiceTexts) {
    const bool selected = entry.choice == gta_handling;
    // A click on the entry already chosen writes nothing.
    if (list.selectable(selected, entry.text).clicked && !selected) gta_handling = entry.choice;
  }
}

}  // namespace

// `ExtraCars`, for example, matches the second entry and gives "the extra cars". The view points
// at a literal, so it stays valid after the call.
std::string_view handling_choice_text(HandlingChoice choice) {
  for (const ChoiceText& entry : kChoiceTexts)
    if (entry.choice == choice) return entry.text;
  return kChoiceTexts[0].text;  // a byte outside the three reads as the default
}

toolkit::Response clear_button(Ui& row) { return row.button("Clear", {.hover = {}, .min_size = {}, .small = true}); }

void gta_data_row(Ui& row, std::optional<std::filesystem::path>& gta_data_dir) {
  const auto pressed = row.button(RichText("GTA V's handling files\u2026").with_colour(kMuted),
                                  {.hover = "A folder of GTA V's extracted handling.meta and vehicles.meta "
                                            "(searched with its subfolders); optional",
                                   .min_size = {}});
  if (pressed.clicked) {
    // A cancelled picker leaves the earlier folder in place.
    if (auto picked = row.platform().pick_folder("GTA V's handling.meta / vehicles.meta folder")) gta_data_dir = std::move(*picked);
  }
  // Tested after the picker, so a folder picked in this frame gets its Clear button at once. With
  // no folder the test stops early and the button is not drawn.
  if (gta_data_dir && clear_button(row).clicked) gta_data_dir.reset();
}

void handling_csv_row(Ui& row, std::optional<std::filesystem::path>& handling_csv) {
  const auto pressed = row.button(RichText("Own handling (CSV)\u2026").with_colour(kMuted),
                                  {.hover = "id, car, mass, power, top_speed, drive, \u2026 per vehicle; optional", .min_size = {}});
  if (pressed.clicked) {
    if (auto picked = row.platform().pick_file("Own handling file", {"CSV", {"csv"}})) handling_csv = std::move(*picked);
  }
  if (handling_csv && clear_button(row).clicked) handling_csv.reset();
}

void gta_handling_row(Ui& row, HandlingChoice& gta_handling) {
  row.label(RichText("GTA's handling for").with_colour(kMuted));
  // The closed combo's text is worked out before the list's body runs, so a new choice shows there
  // from the next frame.
  row.combo("gta-handling", handling_choice_text(gta_handling), [&](Ui& list) { handling_choice_list(list, gta_handling); });
}

}  // namespace brenvik::modmanager
