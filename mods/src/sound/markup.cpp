#include "brenvik/mods/sound/markup.hpp"

#include "brenvik/core/text.hpp"

namespace brenvik::mods {
namespace {

// Latin-1: every byte is the code point of the same number.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) core::append_utf8(out, byte);
  return out;
}

void append_text(SoundElement& element, std::string_view run) {
  const std::string_view trimmed = core::trim(run);
  if (trimmed.empty()) return;
  if (!element.text.empty()) element.text += ' ';
  element.text += trimmed;
}

// The text up to its first white space.
std::string_view first_word(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (core::is_unicode_white_space(core::next_code_point(text, pos))) return text.substr(0, start);
  }
  return text;
}

// Closes the open elements above `depth` (the outer element is depth 0), innermost first.
void close_down_to(std::vector<SoundElement>& stack, std::size_t depth) {
  while (stack.size() > depth) {
    SoundElement closed = std::move(stack.back());
    stack.pop_back();
    stack.back().children.push_back(std::move(closed));
  }
}

void end_tag(std::vector<SoundElement>& stack, std::string_view name) {
  // The outer element's empty name matches only an empty end tag, which closes nothing.
  for (std::size_t i = stack.size(); i-- > 1;) {
    if (same_markup_name(stack[i].name, name)) {
      close_down_to(stack, i);
      return;
    }
  }
}

void start_tag(std::vector<SoundElement>& stack, std::string_view content) {
  const bool empty = content.ends_with('/');
  if (empty) content = core::trim(content.substr(0, content.size() - 1));
  SoundElement element{std::string(first_word(content)), {}, {}};
  if (empty)
    stack.back().children.push_back(std::move(element));
  else
    stack.push_back(std::move(element));
}

}  // namespace

bool same_markup_name(std::string_view a, std::string_view b) { return core::equals_ignoring_ascii_case(a, b); }

core::Result<SoundElement> parse_sound_markup(std::span<const std::uint8_t> bytes) {
  const std::string input = latin1_to_utf8(bytes);
  const std::string_view text = input;
  std::vector<SoundElement> stack(1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('<', pos);
    append_text(stack.back(), text.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos));
    if (open == std::string_view::npos) break;
    if (text.substr(open).starts_with("<!--")) {
      const std::size_t close = text.find("-->", open + 4);
      pos = close == std::string_view::npos ? text.size() : close + 3;
      continue;
    }
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) return core::fail("unterminated tag");
    const std::string_view content = core::trim(text.substr(open + 1, close - open - 1));
    pos = close + 1;
    if (content.empty() || content.front() == '!' || content.front() == '?') continue;
    if (content.front() == '/')
      end_tag(stack, core::trim(content.substr(1)));
    else
      start_tag(stack, content);
  }
  close_down_to(stack, 1);

  SoundElement& outer = stack.front();
  if (outer.children.empty()) return core::fail("no root element");
  if (outer.children.size() == 1) return std::move(outer.children.front());
  return std::move(outer);
}

}  // namespace brenvik::mods
