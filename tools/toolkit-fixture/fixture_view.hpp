#pragma once
// The toolkit's fixture: one window with each widget of the toolkit, and the state its controls
// change, so that tests can drive it headless or in a real window and see what each did.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "brenvik/modmanager/toolkit/ui.hpp"

namespace brenvik::toolkit_fixture {

namespace toolkit = brenvik::modmanager::toolkit;

inline constexpr std::string_view kTitle = "Toolkit fixture – every widget";
inline constexpr toolkit::Colour kAccent{214, 196, 34};
inline constexpr toolkit::Colour kError{226, 122, 96};
inline constexpr toolkit::Colour kDim{108, 110, 114};
inline constexpr std::string_view kPageAddress = "https://example.org/hd-pack";

struct FixtureState {
  int clicks = 0;
  int disabled_clicks = 0;
  bool disabled = true;
  bool checked = false;
  int arrow_clicks = 0;
  int choice = 0;  // index into the combo's entries
  int menu_entry = 0;  // the last menu entry chosen: 1, 2 or 3
  bool window_open = false;
  bool confirm_open = false;
  int confirmed = 0;
  int close_requests = 0;
  std::size_t log_lines = 30;  // lines of the scroll area
  std::size_t section_lines = 3;
  std::optional<std::filesystem::path> picked;
  // Ask for a repaint this long after each frame (benchmarks); 0: none.
  int repaint_ms = 0;
  bool repaint_always = false;
};

inline constexpr std::string_view kChoices[] = {"every car", "the extra cars", "no car"};

void fixture_update(FixtureState& state, toolkit::Frame& frame);

}  // namespace brenvik::toolkit_fixture
