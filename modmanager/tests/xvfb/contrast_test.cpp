// Every text colour of the mod manager's window against every fill it is drawn on: at least
// 4.5:1 by the relative luminance of sRGB colours, as the window shows them (a translucent fill
// over the window's own). A disabled scope's faded look is not counted.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brenvik/modmanager/palette.hpp"
#include "brenvik/modmanager/toolkit/theme.hpp"

namespace brenvik::modmanager::contrast {
namespace {

using toolkit::Colour;

// Turns an sRGB channel of 0 to 255 into linear light from 0 to 1. Channels up to 10 take the
// straight part (10 / 255 is about 0.039), higher ones the power curve: 118 gives about 0.181.
double linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black is 0 and white is 1.
double luminance(Colour c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double contrast(Colour a, Colour b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. The 0.05 keeps
  // the divisor above zero for black and limits the result to between 1 and 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A translucent colour over an opaque one.
Colour over(Colour top, Colour under) {
  // With alpha 51, a channel of 200 over 100 gives (200 × 51 + 100 × 204) / 255 = 120. The
  // products are computed as int, so they do not overflow the byte type. The alpha of `under` is
  // not read.
  const auto mix = [&](std::uint8_t t, std::uint8_t u) {
    return static_cast<std::uint8_t>(std::lround((t * top.a + u * (255 - top.a)) / 255.0));
  };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b)};
}

struct Pair {
  std::string text;  // which text
  Colour foreground;
  std::string ground;  // what it is drawn on
  Colour background;
};

std::vector<Pair> theme_pairs() {
  const toolkit::Theme theme;
  const std::vector<std::pair<std::string, Colour>> grounds_of_labels = {
      {"the window", theme.window_fill}, {"a panel", theme.panel_fill}, {"a row that is on", kOnRowFill}};
  const std::vector<std::pair<std::string, Colour>> grounds_of_buttons = {
      {"a button", theme.widget_fill}, {"a hovered button", theme.widget_hovered}, {"a pressed button", theme.widget_active}};
  std::vector<Pair> pairs;
  // Adds one pair for each ground, so a text that may stand on three fills is measured three
  // times.
  const auto add = [&](const std::string& text, Colour colour, const std::vector<std::pair<std::string, Colour>>& grounds) {
    for (const auto& [ground, fill] : grounds) pairs.push_back({text, colour, ground, fill});
  };
  add("text", theme.text, grounds_of_labels);
  add("button text", theme.text, grounds_of_buttons);
  add("a tooltip", theme.text, {{"a tooltip", theme.tooltip_fill}});
  add("the bright colour", kBright, grounds_of_labels);
  add("the dim colour (ids, paths, By and Needs)", kDim, grounds_of_labels);
  add("the muted colour", kMuted, grounds_of_labels);
  add("a muted button", kMuted, grounds_of_buttons);
  add("the accent colour", kAccent, grounds_of_labels);
  add("an accent button", kAccent, grounds_of_buttons);
  add("the error colour", kError, grounds_of_labels);
  // Blended with the window first, because contrast() ignores alpha and would otherwise compare
  // the error colour with itself.
  add("the load-order note", kError, {{"the notes box", over(kError.with_alpha(kNotesFillAlpha), theme.window_fill)}});
  add("a link", theme.link, {{"the window", theme.window_fill}});
  // The bar's text has one colour over the filled part and another over the rest, so each is
  // measured against its own ground.
  add("progress text", theme.progress_text, {{"the progress fill", theme.progress_fill}});
  add("progress text", theme.text, {{"the progress bar's rest", theme.widget_fill}});
  return pairs;
}

TEST(Contrast, EveryTextOfTheThemeReadsAtLeast45To1) {
  for (const Pair& pair : theme_pairs()) {
    // Uses EXPECT, so one run reports every pair that falls short and not just the first.
    const double ratio = contrast(pair.foreground, pair.background);
    EXPECT_GE(ratio, 4.5) << fmt::format("{} on {}: {:.2f}:1", pair.text, pair.ground, ratio);
  }
}

TEST(Contrast, TheMeasureKnowsItsEnds) {
  // White on black is 1.05 / 0.05 = 21, the largest ratio there is. The grey below gives 1.05 /
  // (0.181 + 0.05), about 4.54, just above the limit the theme is held to.
  EXPECT_NEAR(contrast({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  EXPECT_NEAR(contrast({118, 118, 118}, {255, 255, 255}), 4.54, 0.01);
}

}  // namespace
}  // namespace brenvik::modmanager::contrast
