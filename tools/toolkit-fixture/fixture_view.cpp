/*
 * Rebuilds the whole interface on every frame from a FixtureState that the caller owns. The entry
 * point fills a top, a bottom and a central panel, then adds the floating window and the modal
 * while their flags are set. Widget calls report what happened to them, and the code around them
 * writes the result into the state as counters, choices and flags. Nothing is kept here between
 * frames, so the same state has to be passed in each time for a click to have a lasting effect.
 */
#include "fixture_view.hpp"

#include <fmt/format.h>

#include "brenvik/modmanager/toolkit/platform.hpp"

namespace brenvik::toolkit_fixture {
namespace {

using toolkit::ButtonOptions;
using toolkit::Direction;
using toolkit::RichText;
using toolkit::Ui;

void header(FixtureState& state, Ui& ui) {
  ui.row({.direction = Direction::left_to_right}, [&](Ui& row) {
    const toolkit::Rect bar = row.allocate({4.0f, 26.0f});
    row.painter().fill_rect(bar, kAccent);
    row.label(RichText("Toolkit fixture  ·  Widgets").with_family(toolkit::kCabinBold).with_size(22.0f));
    // The nested row runs right to left, so the menu button sits at the far end of the bar while
    // the title stays at the left.
    row.row({.direction = Direction::right_to_left, .centred = true}, [&](Ui& right) {
      right.menu_button(RichText("Tools").with_size(17.0f), [&](Ui& menu) {
        menu.set_min_width(260.0f);
        if (menu.button("First entry").clicked) {
          // Holds the last choice, not a count: choosing the same entry twice leaves the same
          // number.
          state.menu_entry = 1;
          menu.close_menu();
        }
        if (menu.button("Second entry").clicked) {
          state.menu_entry = 2;
          menu.close_menu();
        }
        menu.separator();
        if (menu.button("Third entry").clicked) {
          state.menu_entry = 3;
          menu.close_menu();
        }
      });
    });
  });
}

void status(Ui& ui) {
  ui.space(4.0f);
  ui.row({.direction = Direction::left_to_right, .wrap = true}, [&](Ui& row) {
    row.spinner();
    row.label("Working…");
    // The fraction and the text are separate arguments and must be kept in step by hand: 3 / 10 =
    // 0.3.
    row.progress_bar(0.3f, 260.0f, "3 of 10 cars");
    row.label(RichText("Mods folder: /home/player/mods").with_colour(kDim));
    row.label(RichText("Settings: /home/player/config/settings.ron").with_colour(kDim));
  });
  ui.space(2.0f);
}

void controls(FixtureState& state, Ui& ui) {
  ui.row({}, [&](Ui& row) {
    if (row.button(RichText("Click me").with_size(17.0f), {.hover = "Hover text of the button"}).clicked) ++state.clicks;
    row.label(fmt::format("Clicks: {}", state.clicks));
    row.disabled(state.disabled, [&](Ui& off) {
      // Counted apart from clicks, so a click that gets through while the block is disabled can be
      // told from an ordinary one.
      if (off.button("Disabled button", {.hover = "Never shown"}).clicked) ++state.disabled_clicks;
      off.checkbox(state.checked, "Disabled check box");
    });
    // Bound to the same flag as the check box in the disabled block, so both show one value. The
    // last text is picked before the call can flip the flag, so it follows a click one frame
    // later.
    row.checkbox(state.checked, "A check box", state.checked ? "Turn off" : "Turn on");
    const auto arrow = [&](toolkit::Painter& painter, const toolkit::Rect& rect, const toolkit::ButtonLook& look) {
      // The triangle is 12 wide and 9 high around the centre. In a 30 by 26 rectangle at the
      // origin the centre is (15, 13) and the corners are (9, 17.5), (21, 17.5) and (15, 8.5).
      const toolkit::Vec2 c = rect.centre();
      const toolkit::Colour colour = look.enabled ? look.foreground : kDim.with_alpha(128);
      painter.fill_triangle({c.x - 6.0f, c.y + 4.5f}, {c.x + 6.0f, c.y + 4.5f}, {c.x, c.y - 4.5f}, colour);
    };
    if (row.painted_button("Load earlier", {.hover = "Load earlier", .min_size = {30.0f, 26.0f}}, arrow).clicked) {
      ++state.arrow_clicks;
    }
  });
  ui.row({.direction = Direction::left_to_right, .centred = true}, [&](Ui& row) {
    row.label(RichText("GTA's handling for").with_colour(toolkit::Colour{150, 152, 156}));
    // The choice indexes kChoices unchecked, so it must stay within 0 to 2; the loop bound of 3
    // has to change along with that array.
    row.combo("handling", kChoices[state.choice], [&](Ui& list) {
      for (int i = 0; i < 3; ++i) {
        if (list.selectable(state.choice == i, kChoices[i]).clicked && state.choice != i) state.choice = i;
      }
    });
  });
  // Items are placed from the right edge, so "First" ends up rightmost and "Third" leftmost.
  ui.row({.direction = Direction::right_to_left}, [&](Ui& row) {
    row.button("First");
    row.button("Second");
    row.button("Third");
  });
  ui.row({.direction = Direction::left_to_right}, [&](Ui& row) {
    // Only raises the flag; fixture_update tests it after the central panel and shows the modal.
    if (row.button("Ask to confirm").clicked) state.confirm_open = true;
    if (row.button("Pick a folder…").clicked) {
      // An empty result leaves the earlier pick in place.
      if (auto picked = row.platform().pick_folder("A fixture folder")) state.picked = std::move(picked);
    }
    row.label(fmt::format("Picked: {}", state.picked ? state.picked->string() : "none"));
    if (row.button("Open the window").clicked) state.window_open = true;
    row.link(RichText("Open the download page").with_size(17.0f), kPageAddress);
  });
}

void shapes(FixtureState& state, Ui& ui) {
  ui.row({}, [&](Ui& row) {
    const toolkit::Rect block = row.allocate({60.0f, 40.0f});
    row.painter().fill_rect(block, kAccent);
    row.framed({.margin = 10.0f, .stroke_width = 1.0f, .stroke = {54, 60, 74}, .fill = toolkit::Colour{18, 21, 28},
                .full_width = false},
               [&](Ui& inside) {
                 inside.label("Inside a frame");
                 inside.label(RichText("– · …").with_colour(kAccent));
               });
    row.vertical([&](Ui& column) {
      column.label("Missing: 漢");
      // The bytes ff and fe never occur in valid UTF-8. The space after \xfe also ends the escape,
      // since a hex digit there would be read as part of it.
      column.label(std::string("Broken: \xff\xfe end"));
      column.label(RichText("Monospace 16").with_style(toolkit::TextStyle::monospace));
    });
  });
  ui.collapsing(RichText(fmt::format("Section ({} lines)", state.section_lines)).with_colour(toolkit::Colour{150, 152, 156}),
                [&](Ui& body) {
                  for (std::size_t i = 0; i < state.section_lines; ++i) body.label(fmt::format("Section line {}", i + 1));
                });
  ui.scroll_area("log", {.max_height = 120.0f, .shrink = true, .stick_to_bottom = true}, [&](Ui& area) {
    area.lines(state.log_lines, toolkit::TextStyle::small, [&](Ui& line, std::size_t i) {
      const bool failed = i % 10 == 9;
      line.label(RichText(fmt::format("Line {}{}", i + 1, failed ? " FAILED" : ""))
                     .with_style(toolkit::TextStyle::small)
                     .with_colour(failed ? kError : kDim));
    });
  });
}

}  // namespace

void fixture_update(FixtureState& state, toolkit::Frame& frame) {
  if (state.repaint_always) frame.request_repaint();
  // Asked for again on each frame, which keeps the repaints going; zero or a negative value asks
  // for none.
  if (state.repaint_ms > 0) frame.request_repaint_after(std::chrono::milliseconds(state.repaint_ms));
  frame.top_panel("top", [&](Ui& ui) { header(state, ui); });
  frame.bottom_panel("bottom", [&](Ui& ui) { status(ui); });
  frame.central_panel([&](Ui& ui) {
    ui.space(6.0f);
    controls(state, ui);
    ui.separator();
    shapes(state, ui);
  });
  if (state.window_open) {
    // The window gets the flag's address, so it can clear the flag itself, and the test above then
    // skips it on the next frame.
    frame.window("Floating window", {.default_width = 540.0f, .open = &state.window_open},
                 [&](Ui& ui) { ui.wrapped_label("A floating window over the panels, 540 points wide when it opens."); });
  }
  if (state.confirm_open) {
    // Collects the ways out of the modal, so that the flag is cleared in one place after the modal
    // call. Delete also raises confirmed, a close request raises close_requests, and Cancel leaves
    // both counters alone.
    bool answered = false;
    const auto response = frame.modal("confirm", [&](Ui& ui) {
      ui.set_width(460.0f);
      ui.label(RichText("Delete Foo?").with_family(toolkit::kCabinBold).with_size(22.0f));
      ui.label("Its folder is deleted from the mods folder.");
      ui.space(10.0f);
      ui.row({}, [&](Ui& row) {
        if (row.button(RichText("Delete").with_size(17.0f).with_colour(kAccent)).clicked) {
          ++state.confirmed;
          answered = true;
        }
        if (row.button(RichText("Cancel").with_size(17.0f)).clicked) answered = true;
      });
    });
    if (response.close_requested) {
      ++state.close_requests;
      answered = true;
    }
    if (answered) state.confirm_open = false;
  }
}

}  // namespace brenvik::toolkit_fixture
