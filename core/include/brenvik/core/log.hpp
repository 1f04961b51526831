#pragma once
// One leveled logger for every program. Each line carries a target (the module path of its
// origin, such as "brenvik_assets::fs"). The filter comes from BRENVIK_LOG: comma-separated
// `level` or `target=level` directives, a target matching itself and its `::` children, with an
// optional `/regex` that the line's text must contain a match of.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace brenvik::core::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

std::optional<Level> parse_level(std::string_view text);
std::string_view level_name(Level level);

struct Directive {
  std::string target;  // empty: every target
  Level level = Level::info;
};

// The compiled text filter; its <regex> stays inside log.cpp.
struct TextPattern;

struct Filter {
  std::vector<Directive> directives;
  std::string regex_text;  // empty: no text filter
  std::shared_ptr<const TextPattern> regex;  // regex_text compiled; null: no text filter

  // The most specific directive whose target is `target` or one of its `::` parents decides;
  // without one, nothing is shown.
  Level level_for(std::string_view target) const;
  bool text_matches(std::string_view text) const;
};

// Parses a filter specification; an empty one means `fallback` for every target.
Filter parse_filter(std::string_view spec, Level fallback);

enum class Style { automatic, always, never };
Style parse_style(std::string_view text);

// Sets up logging to standard error from BRENVIK_LOG and BRENVIK_LOG_STYLE, with the program's
// own default level where BRENVIK_LOG is unset or empty.
void init(Level default_level);
// Replaces the filter (tests and init).
void set_filter(Filter filter);

struct Record {
  Level level;
  std::string target;
  std::string text;
};

// Records every line that passes the filter while it lives (tests).
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  std::vector<std::string> texts() const;
  bool contains(std::string_view text) const;
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class Logger {
 public:
  explicit Logger(std::string target) : target_(std::move(target)) {}

  const std::string& target() const { return target_; }
  bool enabled(Level level) const;

  template <class... Args>
  void log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
    if (!enabled(level)) return;
    write(level, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void error(fmt::format_string<Args...> f, Args&&... a) const { log(Level::error, f, std::forward<Args>(a)...); }
  template <class... Args>
  void warn(fmt::format_string<Args...> f, Args&&... a) const { log(Level::warn, f, std::forward<Args>(a)...); }
  template <class... Args>
  void info(fmt::format_string<Args...> f, Args&&... a) const { log(Level::info, f, std::forward<Args>(a)...); }
  template <class... Args>
  void debug(fmt::format_string<Args...> f, Args&&... a) const { log(Level::debug, f, std::forward<Args>(a)...); }
  template <class... Args>
  void trace(fmt::format_string<Args...> f, Args&&... a) const { log(Level::trace, f, std::forward<Args>(a)...); }

  void write(Level level, std::string_view text) const;

 private:
  std::string target_;
  mutable std::atomic<unsigned> cached_generation_{0};
  mutable std::atomic<int> cached_level_{0};
};

}  // namespace brenvik::core::log
