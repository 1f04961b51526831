// The settings edit scans the text byte by byte, tracking bracket depth and skipping strings and
// comments, to find the settings record's `mods` field. The scan knows only double-quoted
// strings; a raw string or a character literal can lead it astray, which the read-back turns
// into a refusal.
#include "brenvik/mods/manage/settings_edit.hpp"

#include <sys/stat.h>

#include <optional>

#include <fmt/format.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/ron/writer.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/lib/settings.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

constexpr std::string_view kStartText = "(\n)\n";
constexpr std::string_view kFieldIndent = "    ";

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_opening(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_closing(char c) { return c == ')' || c == ']' || c == '}'; }

// When a string or a comment starts at `i`, the offset after it (the end of the text when it is
// not closed).
std::optional<std::size_t> skip_string_or_comment(std::string_view text, std::size_t i) {
  if (text[i] == '"') {
    for (std::size_t j = i + 1; j < text.size(); ++j) {
      if (text[j] == '\\')
        ++j;
      else if (text[j] == '"')
        return j + 1;
    }
    return text.size();
  }
  if (text[i] != '/' || i + 1 >= text.size()) return std::nullopt;
  if (text[i + 1] == '/') {
    const std::size_t end = text.find('\n', i + 2);
    return end == std::string_view::npos ? text.size() : end + 1;
  }
  if (text[i + 1] == '*') {
    const std::size_t end = text.find("*/", i + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  return std::nullopt;
}

struct Scan {
  std::optional<std::size_t> field;  // the offset of the `mods` word
  std::size_t colon = 0;
  std::optional<std::size_t> record_open;
};

Scan scan_settings(std::string_view text) {
  Scan scan;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const auto after = skip_string_or_comment(text, i)) {
      i = *after;
      continue;
    }
    const char c = text[i];
    if (is_opening(c)) {
      if (depth == 0 && c == '(' && !scan.record_open) scan.record_open = i;
      ++depth;
    } else if (is_closing(c)) {
      if (depth > 0) --depth;
    } else if (depth == 1 && text.substr(i, 4) == "mods" && (i == 0 || !is_word_byte(text[i - 1])) &&
               (i + 4 >= text.size() || !is_word_byte(text[i + 4]))) {
      const std::size_t after = skip_whitespace(text, i + 4);
      if (after < text.size() && text[after] == ':') {
        scan.field = i;
        scan.colon = after;
        return scan;
      }
    }
    ++i;
  }
  return scan;
}

bool reads_back_as(std::string_view text, std::span<const std::string> ids, core::Error& error) {
  auto settings = parse_mod_settings(text);
  if (!settings) {
    error = std::move(settings.error());
    return false;
  }
  return std::ranges::equal(settings->mods, ids);
}

// The permission bits of the file there, links followed; none when there is no file.
std::optional<unsigned> kept_mode(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

// The file that a settings path leads to: a settings.ron that is a link stays one, and the edit
// replaces the file at its end, beside which the temporary is written. Links are followed one at
// a time (at most as many as the system follows), so that a link to a file yet to be made leads
// there too.
fs::path link_end(fs::path path) {
  constexpr int kMaxLinks = 40;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

}  // namespace

std::size_t skip_whitespace(std::string_view text, std::size_t offset) {
  while (offset < text.size()) {
    std::size_t next = offset;
    if (!core::is_unicode_white_space(core::next_code_point(text, next))) break;
    offset = next;
  }
  return std::min(offset, text.size());
}

core::Result<std::size_t> find_list_end(std::string_view text, std::size_t offset) {
  std::size_t depth = 0;
  for (std::size_t i = offset; i < text.size();) {
    if (const auto after = skip_string_or_comment(text, i)) {
      i = *after;
      continue;
    }
    if (is_opening(text[i])) {
      ++depth;
    } else if (is_closing(text[i])) {
      if (depth == 1) return i + 1;
      if (depth > 0) --depth;
    }
    ++i;
  }
  return core::fail("`mods` list is not closed");
}

std::string format_mods_list(std::span<const std::string> ids, std::string_view indent) {
  if (ids.empty()) return "[]";
  std::string list = "[\n";
  for (const std::string& id : ids) list += fmt::format("{}    {},\n", indent, core::ron::quote_string(id));
  list += indent;
  list += ']';
  return list;
}

core::Result<std::string> edit_mods_text(std::string_view text, std::span<const std::string> ids) {
  const Scan scan = scan_settings(text);
  if (!scan.field) {
    if (!scan.record_open) return core::fail("no settings struct (`(…)`) in the file");
    const std::size_t at = *scan.record_open + 1;
    return fmt::format("{}\n{}mods: {},{}", text.substr(0, at), kFieldIndent, format_mods_list(ids, kFieldIndent),
                       text.substr(at));
  }
  const std::size_t open = skip_whitespace(text, scan.colon + 1);
  if (open >= text.size() || text[open] != '[') return core::fail("`mods` is not a list");
  const std::size_t end = BRENVIK_TRY(find_list_end(text, open));
  const std::size_t line_start = text.rfind('\n', *scan.field) + 1;  // npos + 1 is 0
  const bool indented = skip_whitespace(text, line_start) == *scan.field;
  const std::string_view indent = indented ? text.substr(line_start, *scan.field - line_start) : kFieldIndent;
  return fmt::format("{}{}{}", text.substr(0, open), format_mods_list(ids, indent), text.substr(end));
}

core::Result<void> edit_settings_mods(const fs::path& settings_path, std::span<const std::string> ids) {
  const auto old_text = BRENVIK_TRY(read_settings_file(settings_path));
  const std::string_view base = old_text ? std::string_view(*old_text) : kStartText;
  const std::string text = BRENVIK_TRY_CTX(edit_mods_text(base, ids), fmt::format("editing {}", settings_path.string()));

  // Reading the list back proves that the edit changed the field the reader takes. A second
  // edit with one more id proves it did not merely find the list it asked for elsewhere in the
  // file: a scan led astray edits text that the reader does not take as `mods`.
  core::Error parse_error("");
  const auto did_not_read_back = [&] {
    return core::fail("{}: the edit did not read back", settings_path.string());
  };
  if (!reads_back_as(text, ids, parse_error)) {
    if (parse_error.message().empty()) return did_not_read_back();
    return std::unexpected(std::move(parse_error.context(fmt::format("reading back {}", settings_path.string()))));
  }
  std::vector<std::string> probe(ids.begin(), ids.end());
  probe.emplace_back();
  const auto probe_text = edit_mods_text(base, probe);
  if (!probe_text || !reads_back_as(*probe_text, probe, parse_error)) return did_not_read_back();

  const fs::path file = link_end(settings_path);
  const fs::path parent = file.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(std::move(core::os_error(ec.value()).context(parent.string())));
  }
  fs::path temp = file;
  temp.replace_extension("ron.tmp");
  // A new file gets the usual bits; one that is replaced keeps its own, whatever the umask.
  if (const auto mode = kept_mode(file)) return core::write_file_atomic_keeping_mode(file, text, temp, *mode);
  return core::write_file_atomic(file, text, temp);
}

}  // namespace brenvik::mods
