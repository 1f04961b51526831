/*
 * Checks how a filter specification decides which log lines pass, and what text a sink receives.
 * The first and last tests look at parsing alone. The others install a filter, log through named
 * loggers and read the lines back from a CaptureSink. The installed filter is shared by all
 * loggers, so each of these tests sets its own before logging.
 */
#include "brenvik/core/log.hpp"

#include <gtest/gtest.h>

namespace brenvik::core::log {
namespace {

// The most specific matching target wins over a shorter one and over a bare level. If a
// specification names targets but no bare level, other targets are off; the passed default applies
// only when it holds no directive at all, as with "" or a regex alone.
TEST(LogFilter, DirectivesChildrenAndDefault) {
  struct Case {
    const char* spec;
    const char* target;
    Level expected;
  } cases[] = {
      {"", "brenvik_net::server", Level::warn},  // the program's default
      {"debug", "brenvik_net::server", Level::debug},
      {"brenvik_net=debug", "brenvik_net", Level::debug},
      {"brenvik_net=debug", "brenvik_net::server", Level::debug},
      {"brenvik_net=debug", "brenvik_netx", Level::off},          // not a `::` child
      {"brenvik_net=debug", "brenvik_assets::fs", Level::off},    // no bare level: others off
      {"info,brenvik_net::server=trace", "brenvik_net::server::bots", Level::trace},
      {"info,brenvik_net::server=trace", "brenvik_net::client", Level::info},
      {"error,brenvik_net=warn,brenvik_net::server=debug", "brenvik_net::transport", Level::warn},
      {"brenvik_mirror", "brenvik_mirror::lib", Level::trace},    // a bare target means all levels
      {"WARN", "x", Level::warn},
      {" info , x=off ", "x::y", Level::off},
      {"/regex only", "any", Level::warn},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_filter(c.spec, Level::warn).level_for(c.target), c.expected) << c.spec << " / " << c.target;
}

TEST(LogFilter, CaptureSinkSeesWhatPassesLevelAndRegex) {
  CaptureSink capture;
  const Logger fs("brenvik_assets::fs"), net("brenvik_net::server");

  // The bare level holds for fs, so its info line is dropped, while net passes at debug and is
  // stopped only at trace.
  set_filter(parse_filter("warn,brenvik_net=debug", Level::info));
  fs.info("hidden {}", 1);
  fs.warn("mod {} overrides {}", "a", "b");
  net.debug("client {} joined", 7);
  net.trace("too fine");
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_EQ(capture.records()[0].target, "brenvik_assets::fs");
  EXPECT_EQ(capture.records()[0].level, Level::warn);
  EXPECT_EQ(capture.records()[0].text, "mod a overrides b");
  EXPECT_EQ(capture.records()[1].text, "client 7 joined");

  capture.clear();
  // The part after the slash is matched against the message text. Both lines pass the level, and
  // only "joined" matches.
  set_filter(parse_filter("info/join(ed)?", Level::info));
  net.info("client 8 joined");
  net.info("client 8 left");
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"client 8 joined"});
  EXPECT_FALSE(capture.contains("left"));

  // Emptying the sink first keeps the earlier lines out of the exact comparison below.
  capture.clear();
  set_filter(parse_filter("", Level::error));
  fs.warn("below the default");
  fs.error("at the default");
  EXPECT_EQ(capture.texts(), std::vector<std::string>{"at the default"});
  // Puts the filter back to plain info, since it outlives this test.
  set_filter(parse_filter("", Level::info));
}

// Outside text inside a line cannot drive the terminal or forge a second line.
TEST(LogFilter, ControlCharactersInLinesAreEscaped) {
  CaptureSink capture;
  const Logger mods("brenvik_mods");
  set_filter(parse_filter("", Level::info));
  // The hostile text arrives as a format argument. Its line feed is escaped as well, so one call
  // stays one line, unlike an error report, which keeps line feeds.
  mods.warn("skipped: the directory name must be a valid id ({})", "cab\x1b]0;owned\x07\n[fake line");
  EXPECT_EQ(capture.texts(),
            std::vector<std::string>{"skipped: the directory name must be a valid id (cab\\u{1b}]0;owned\\u{7}\\u{a}[fake line)"});
}

// Level names ignore case and an unknown one gives no value, whereas an empty style falls back to
// automatic.
TEST(LogFilter, LevelsAndStyles) {
  EXPECT_EQ(parse_level("Trace"), Level::trace);
  EXPECT_EQ(parse_level("verbose"), std::nullopt);
  EXPECT_EQ(level_name(Level::warn), "warn");
  EXPECT_EQ(parse_style("never"), Style::never);
  EXPECT_EQ(parse_style("always"), Style::always);
  EXPECT_EQ(parse_style("auto"), Style::automatic);
  EXPECT_EQ(parse_style(""), Style::automatic);
}

}  // namespace
}  // namespace brenvik::core::log
