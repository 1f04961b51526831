// A module's shape as text, kept beside its compiled code so that a later start needs neither the
// module's preparation nor its translation: one line per import ("i") or export ("e"), with its
// kind, names (hex), function type, value type, mutability and limits.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "wasm/aot_module.hpp"

namespace brenvik::server_mods::wasm::aot {
namespace {

using core::fail;
using core::Result;

// Hex keeps a space or newline inside a name from being read as a separator: "a b" becomes
// "x612062", and unhex reverses it.
std::string hex_text(std::string_view text) {
  std::string out = "x";  // never empty, so the fields split on spaces
  for (unsigned char c : text) out += fmt::format("{:02x}", c);
  return out;
}

// Each type takes one character, its enum value added to '0', so the values 1 and 0 give "t10".
// The leading 't' keeps an empty list from becoming an empty field.
std::string types_text(const std::vector<ValType>& types) {
  std::string out = "t";
  for (ValType t : types) out += static_cast<char>('0' + static_cast<int>(t));
  return out;
}

// The fields are views into the line, so its text must outlive them. Two spaces in a row give an
// empty field, while a space at the very end adds none.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

Result<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end check is what rejects
  // "12x"; empty text and values over 64 bits come back in ec.
  if (ec != std::errc() || end != text.data() + text.size()) return fail("not a number: {}", text);
  return value;
}

Result<std::string> unhex(std::string_view text) {
  // The 'x' and two digits per byte make the length odd, so an even one is refused here and the
  // loop can read pairs without passing the end. A lone "x" is the empty name.
  if (!text.starts_with('x') || text.size() % 2 == 0) return fail("not a name: {}", text);
  std::string out;
  for (std::size_t i = 1; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // Without the end check "4g" would pass as the byte 4.
    if (ec != std::errc() || end != text.data() + i + 2) return fail("not a name: {}", text);
    out += static_cast<char>(value);
  }
  return out;
}

Result<ValType> val_type(char c) {
  if (c < '0' || c > '0' + static_cast<int>(ValType::externref)) return fail("not a value type: {}", c);
  return static_cast<ValType>(c - '0');
}

Result<std::vector<ValType>> types(std::string_view text) {
  if (!text.starts_with('t')) return fail("not a type list: {}", text);
  std::vector<ValType> out;
  for (char c : text.substr(1)) out.push_back(BRENVIK_TRY(val_type(c)));
  return out;
}

}  // namespace

// The order of these ten fields is matched by index in parse_shape_text, so the two must change
// together.
std::string shape_text(const ModuleShape& shape) {
  std::string out;
  auto add = [&](char side, const ExternShape& e) {
    out += fmt::format("{} {} {} {} {} {} {} {} {} {}\n", side, static_cast<int>(e.kind), hex_text(e.module),
                       hex_text(e.name), types_text(e.func.params), types_text(e.func.results),
                       static_cast<int>(e.value), e.mutable_global ? 1 : 0, e.limits.min,
                       e.limits.max ? fmt::format("{}", *e.limits.max) : std::string("-"));
  };
  for (const ExternShape& e : shape.imports) add('i', e);
  for (const ExternShape& e : shape.exports) add('e', e);
  return out;
}

// Empty text gives a shape without imports or exports. Entries keep the order of their lines.
Result<ModuleShape> parse_shape_text(std::string_view text) {
  ModuleShape shape;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return fail("unfinished line");
    const std::vector<std::string_view> f = fields(text.substr(at, end - at));
    at = end + 1;
    if (f.size() != 10 || (f[0] != "i" && f[0] != "e")) return fail("not a line of a module's shape");
    ExternShape e;
    const std::uint64_t kind = BRENVIK_TRY(number(f[1]));
    // The range is checked before the cast, with tag taken as the highest kind.
    if (kind > static_cast<std::uint64_t>(ExternKind::tag)) return fail("not a kind: {}", kind);
    e.kind = static_cast<ExternKind>(kind);
    e.module = BRENVIK_TRY(unhex(f[2]));
    e.name = BRENVIK_TRY(unhex(f[3]));
    e.func.params = BRENVIK_TRY(types(f[4]));
    e.func.results = BRENVIK_TRY(types(f[5]));
    // An empty field can get this far, so the size is checked before its first character is read.
    if (f[6].size() != 1) return fail("not a value type: {}", f[6]);
    e.value = BRENVIK_TRY(val_type(f[6][0]));
    if (f[7] != "0" && f[7] != "1") return fail("not a mutability: {}", f[7]);
    e.mutable_global = f[7] == "1";
    e.limits.min = BRENVIK_TRY(number(f[8]));
    // "-" leaves the maximum unset, which differs from a maximum of 0.
    if (f[9] != "-") e.limits.max = BRENVIK_TRY(number(f[9]));
    (f[0] == "i" ? shape.imports : shape.exports).push_back(std::move(e));
  }
  return shape;
}

}  // namespace brenvik::server_mods::wasm::aot
