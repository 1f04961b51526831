/*
 * Decides which messages pass, by target, level and text, and hands them to a stderr sink and to
 * in-memory captures. One process-wide Registry holds the filter, the sink and the captures under
 * a mutex. set_filter raises a generation number there, by which a Logger notices that its cached
 * level is stale. Logger::enabled makes the level test and Logger::write the text test, so write
 * relies on its caller for the level.
 */
#include "brenvik/core/log.hpp"

#include <unistd.h>

#include <mutex>
#include <regex>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "brenvik/core/platform.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::core::log {

// Shared by the CaptureSink and the registry's list. Where both locks are held, the registry's is
// taken first; keep that order, or two threads could block each other.
struct CaptureSink::State {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

namespace {

struct Registry {
  std::mutex mutex;
  // Until a filter is set, every target logs from info up.
  Filter filter = parse_filter("", Level::info);
  std::shared_ptr<spdlog::sinks::sink> stderr_sink;
  std::vector<std::shared_ptr<CaptureSink::State>> captures;
  // Generation 0 means "never computed"; every filter change moves it on.
  std::atomic<unsigned> generation{1};
};

Registry& registry() {
  static Registry r;
  return r;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: break;
  }
  return spdlog::level::off;
}

std::shared_ptr<spdlog::sinks::sink> make_stderr_sink(Style style) {
  auto mode = style == Style::always  ? spdlog::color_mode::always
              : style == Style::never ? spdlog::color_mode::never
                                      : spdlog::color_mode::automatic;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  sink->set_pattern("[%Y-%m-%dT%H:%M:%S%z %^%l%$ %n] %v");
  return sink;
}

// A directive covers its own target and those below it: "net" covers "net" and "net::tcp" but not
// "network". An empty one covers everything.
bool target_covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error}, {"off", Level::off}};
  for (auto [name, level] : names)
    if (equals_ignoring_ascii_case(text, name)) return level;
  return std::nullopt;
}

// The level's number is the index, so the names must stay in the order of the enumerators.
std::string_view level_name(Level level) {
  static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "error", "off"};
  return names[static_cast<int>(level)];
}

// The longest covering directive wins, and the later one among equals. With "info,net=debug", the
// target "net::tcp" gets debug and "disc" gets info; with "net=debug" alone, "disc" is off.
Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives)
    if (target_covers(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
  return best ? best->level : Level::off;
}

struct TextPattern {
  std::regex regex;
};

bool Filter::text_matches(std::string_view text) const {
  return !regex || std::regex_search(text.begin(), text.end(), regex->regex);
}

// Everything after the first slash is the text expression, commas included. Before it, "warn" sets
// the level for all targets, "net" alone means trace for that target, and "net=warn" names both. A
// part with an unknown level after "=" is dropped, and `fallback` applies only when no directive
// remains.
Filter parse_filter(std::string_view spec, Level fallback) {
  Filter filter;
  const auto slash = spec.find('/');
  if (slash != std::string_view::npos) {
    filter.regex_text = std::string(spec.substr(slash + 1));
    try {
      filter.regex = std::make_shared<const TextPattern>(TextPattern{std::regex(filter.regex_text)});
    } catch (const std::regex_error&) {
      // An unusable expression filters nothing, as an absent one would.
      filter.regex_text.clear();
    }
    spec = spec.substr(0, slash);
  }
  std::size_t start = 0;
  while (start <= spec.size()) {
    auto end = spec.find(',', start);
    if (end == std::string_view::npos) end = spec.size();
    auto part = trim(spec.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        filter.directives.push_back({"", *level});
      } else {
        filter.directives.push_back({std::string(part), Level::trace});
      }
    } else if (auto level = parse_level(part.substr(eq + 1))) {
      filter.directives.push_back({std::string(part.substr(0, eq)), *level});
    }
  }
  if (filter.directives.empty()) filter.directives.push_back({"", fallback});
  return filter;
}

Style parse_style(std::string_view text) {
  if (text == "always") return Style::always;
  if (text == "never") return Style::never;
  return Style::automatic;
}

void init(Level default_level) {
  auto spec = env_text("BRENVIK_LOG").value_or("");
  auto style = parse_style(env_text("BRENVIK_LOG_STYLE").value_or(""));
  auto& r = registry();
  {
    // The lock must be released before set_filter, which takes the same non-recursive mutex.
    std::lock_guard lock(r.mutex);
    r.stderr_sink = make_stderr_sink(style);
  }
  set_filter(parse_filter(spec, default_level));
}

void set_filter(Filter filter) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = std::move(filter);
  // Raised under the lock, so a Logger that sees the new number and then takes the lock finds the
  // new filter.
  r.generation.fetch_add(1);
}

bool Logger::enabled(Level level) const {
  // Without this, off would pass the comparison below, being the highest level.
  if (level == Level::off) return false;
  auto& r = registry();
  const unsigned generation = r.generation.load(std::memory_order_acquire);
  // An unchanged generation is answered without the lock.
  if (cached_generation_.load(std::memory_order_acquire) != generation) {
    std::lock_guard lock(r.mutex);
    cached_level_.store(static_cast<int>(r.filter.level_for(target_)), std::memory_order_relaxed);
    // The generation is read again because it may have moved on before the lock was taken. It is
    // stored after the level, with release order, so that a thread which sees the new number also
    // sees a level at least as recent.
    cached_generation_.store(r.generation.load(), std::memory_order_release);
  }
  return static_cast<int>(level) >= cached_level_.load(std::memory_order_relaxed);
}

void Logger::write(Level level, std::string_view raw) const {
  // Lines carry outside text (names from mods, peers' requests, file contents): none of the
  // characters a terminal acts on reaches it, nor a line end that would forge a second line.
  const std::string text = escape_controls(raw);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The expression is tried on the escaped text, the same form that captures and stderr receive.
  if (!r.filter.text_matches(text)) return;
  for (const auto& capture : r.captures) {
    std::lock_guard capture_lock(capture->mutex);
    capture->records.push_back({level, target_, text});
  }
  if (!r.stderr_sink) r.stderr_sink = make_stderr_sink(Style::automatic);
  // log_msg refers to the target and text without copying them; both outlive the log call.
  spdlog::details::log_msg msg(target_, to_spdlog(level), text);
  r.stderr_sink->log(msg);
}

CaptureSink::CaptureSink() : state_(std::make_shared<State>()) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.captures.push_back(state_);
}

CaptureSink::~CaptureSink() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Compares pointers, so just this sink's own state is removed.
  std::erase(r.captures, state_);
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<std::string> CaptureSink::texts() const {
  std::vector<std::string> out;
  for (auto& record : records()) out.push_back(record.text);
  return out;
}

bool CaptureSink::contains(std::string_view text) const {
  // records() returns a copy, so the search runs without holding the lock.
  for (auto& record : records())
    if (record.text.find(text) != std::string::npos) return true;
  return false;
}

void CaptureSink::clear() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
}

}  // namespace brenvik::core::log
