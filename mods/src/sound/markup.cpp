#include "brenvik/mods/sound/markup.hpp"

#include <unordered_map>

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

// The open elements, the outer one at the bottom, with a count of the open names (ASCII case
// folded) so that an end tag matching nothing costs no walk down the stack.
class OpenElements {
 public:
  OpenElements() : stack_(1) {}

  SoundElement& innermost() { return stack_.back(); }
  std::size_t depth() const { return stack_.size() - 1; }
  SoundElement take_outer() { return std::move(stack_.front()); }

  void open(SoundElement element) {
    ++names_[core::ascii_lowercase(element.name)];
    stack_.push_back(std::move(element));
  }

  // Closes the innermost element of that name and every element opened after it. The outer
  // element's empty name matches only an empty end tag, which closes nothing.
  void close(std::string_view name) {
    const auto found = names_.find(core::ascii_lowercase(name));
    if (found == names_.end() || found->second == 0) return;
    std::size_t at = stack_.size() - 1;
    while (!same_markup_name(stack_[at].name, name)) --at;
    close_down_to(at);
  }

  // Closes the open elements at and above `depth` (the outer element stays), innermost first.
  void close_down_to(std::size_t depth) {
    while (stack_.size() > depth) {
      SoundElement closed = std::move(stack_.back());
      stack_.pop_back();
      --names_[core::ascii_lowercase(closed.name)];
      stack_.back().children.push_back(std::move(closed));
    }
  }

 private:
  std::vector<SoundElement> stack_;
  std::unordered_map<std::string, std::size_t> names_;
};

core::Result<void> start_tag(OpenElements& open, std::string_view content) {
  const bool empty = content.ends_with('/');
  if (empty) content = core::trim(content.substr(0, content.size() - 1));
  SoundElement element{std::string(first_word(content)), {}, {}};
  if (empty) {
    open.innermost().children.push_back(std::move(element));
    return {};
  }
  // The tree is freed and copied recursively: its depth is bounded.
  if (open.depth() >= kMaxMarkupDepth) return core::fail("elements nested more than {} deep", kMaxMarkupDepth);
  open.open(std::move(element));
  return {};
}

}  // namespace

bool same_markup_name(std::string_view a, std::string_view b) { return core::equals_ignoring_ascii_case(a, b); }

core::Result<SoundElement> parse_sound_markup(std::span<const std::uint8_t> bytes) {
  const std::string input = latin1_to_utf8(bytes);
  const std::string_view text = input;
  OpenElements open;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lt = text.find('<', pos);
    append_text(open.innermost(), text.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos));
    if (lt == std::string_view::npos) break;
    if (text.substr(lt).starts_with("<!--")) {
      const std::size_t end = text.find("-->", lt + 4);
      pos = end == std::string_view::npos ? text.size() : end + 3;
      continue;
    }
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) return core::fail("unterminated tag");
    const std::string_view content = core::trim(text.substr(lt + 1, gt - lt - 1));
    pos = gt + 1;
    if (content.empty() || content.front() == '!' || content.front() == '?') continue;
    if (content.front() == '/')
      open.close(core::trim(content.substr(1)));
    else
      BRENVIK_CHECK(start_tag(open, content));
  }
  open.close_down_to(1);

  SoundElement outer = open.take_outer();
  if (outer.children.empty()) return core::fail("no root element");
  if (outer.children.size() == 1) return std::move(outer.children.front());
  return outer;
}

}  // namespace brenvik::mods
