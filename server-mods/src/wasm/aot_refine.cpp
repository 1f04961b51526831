// The translator's C refined for explicit memory checks (see aot_module.hpp).
//
// The translator's loads and stores take the memory record of the instance and read its base and
// size through it on every access. A store into guest memory is a byte copy, which the C compiler
// must assume may change any object, the instance's memory record included, so it reloads base
// and size after every store. A local copy whose address never escapes cannot be changed by such
// a store, so both stay in registers. Only a call can move or grow a memory (memory.grow, or a
// callee, host function or table entry that grows it), so the copy is taken again after each.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wasm/aot_module.hpp"

namespace brenvik::server_mods::wasm::aot {
namespace {

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string_view trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : line.substr(first);
}

// A load or store of the translator's: i32_load, i64_store8, f32_load ... (their first argument is
// the memory record).
bool is_access(std::string_view name) {
  if (name.size() < 8 || name[3] != '_') return false;
  const std::string_view type = name.substr(0, 3), op = name.substr(4);
  return (type == "i32" || type == "i64" || type == "f32" || type == "f64") &&
         (op.starts_with("load") || op.starts_with("store"));
}

// Helpers of the translator's prelude that neither call out nor move a memory: they compute, trap
// (which never returns) or fill and copy within memories of fixed size; and the C statements
// written like calls.
constexpr std::array<std::string_view, 13> no_call_prefixes = {
    "I32_", "I64_", "UI32_", "UI64_", "F32_", "F64_", "FMIN", "FMAX",
    "wasm_quiet", "wasm_floor", "wasm_ceil", "wasm_trunc", "wasm_nearbyint"};
constexpr std::array<std::string_view, 13> no_call_names = {
    "if", "switch", "UNLIKELY", "LIKELY", "TRAP", "sizeof", "wasm_fabsf",
    "wasm_fabs", "wasm_sqrtf", "wasm_sqrt", "memory_fill", "memory_copy", "memory_init"};
// Casts to a number type: a parenthesis after them is no call through a pointer.
constexpr std::array<std::string_view, 10> number_casts = {"(u8)",  "(s8)",  "(u16)", "(s16)", "(u32)",
                                                           "(s32)", "(u64)", "(s64)", "(f32)", "(f64)"};

bool keeps_memories(std::string_view name) {
  if (is_access(name)) return true;
  for (std::string_view n : no_call_names)
    if (name == n) return true;
  for (std::string_view p : no_call_prefixes)
    if (name.starts_with(p)) return true;
  return false;
}

// Whether a line may call a function that could move a memory: a parenthesis after a name that is
// not one of the helpers above, or after a closing parenthesis or bracket (a call through a
// pointer) other than that of a cast to a number type.
bool may_call(std::string_view line) {
  std::string text(line);
  for (std::string_view cast : number_casts)
    for (std::size_t at = text.find(cast); at != std::string::npos; at = text.find(cast, at)) text.erase(at, cast.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '(') continue;
    std::size_t end = i;
    while (end > 0 && text[end - 1] == ' ') --end;
    if (end == 0) continue;
    const char before = text[end - 1];
    if (before == ')' || before == ']') return true;
    if (!is_name_char(before)) continue;
    std::size_t start = end;
    while (start > 0 && is_name_char(text[start - 1])) --start;
    if (!keeps_memories(std::string_view(text).substr(start, end - start))) return true;
  }
  return false;
}

struct LocalMemory {
  std::string operand;  // as the translator passes it: "&instance->w2c_e0" or "instance->Z_iZ_m0"
  std::string record;   // the record itself: "instance->w2c_e0" or "(*instance->Z_iZ_m0)"
  std::string local;    // "brenvik_mem0"
};

// Replaces the memory operand of every load and store on the line by its local's address, adding
// new memories to `memories`.
std::string localise_accesses(std::string_view line, std::vector<LocalMemory>& memories) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t paren = line.find('('); paren != std::string_view::npos; paren = line.find('(', paren + 1)) {
    std::size_t start = paren;
    while (start > 0 && is_name_char(line[start - 1])) --start;
    if (!is_access(line.substr(start, paren - start))) continue;
    const std::size_t comma = line.find(", ", paren);
    if (comma == std::string_view::npos) continue;
    const std::string_view operand = line.substr(paren + 1, comma - paren - 1);
    std::string record;
    if (operand.starts_with("&instance->w2c_")) record = std::string(operand.substr(1));
    else if (operand.starts_with("instance->Z_iZ_m")) record = fmt::format("(*{})", operand);
    else continue;
    if (operand.find_first_of(" ()[]") != std::string_view::npos) continue;
    auto it = std::find_if(memories.begin(), memories.end(), [&](const LocalMemory& m) { return m.operand == operand; });
    if (it == memories.end()) {
      memories.push_back({std::string(operand), record, fmt::format("brenvik_mem{}", memories.size())});
      it = std::prev(memories.end());
    }
    out += line.substr(done, paren + 1 - done);
    out += "&" + it->local;
    done = comma;
  }
  out += line.substr(done);
  return out;
}

// Whether a line starts the translator's try: a jump back to it (setjmp) may find locals changed
// after it undefined, and the memory's local stale when the callee that threw grew the memory.
bool starts_try(std::string_view line) {
  return line.find("wasm_rt_try") != std::string_view::npos || line.find("setjmp") != std::string_view::npos ||
         line.find("SETJMP") != std::string_view::npos;
}

// One function's lines, rewritten; none when a line has a shape this rewrite does not know, so
// that the function keeps the translator's own form.
std::optional<std::vector<std::string>> localise_function(const std::vector<std::string_view>& lines) {
  std::vector<LocalMemory> memories;
  std::vector<std::string> body;
  std::vector<bool> refresh_after;
  std::size_t prologue = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (starts_try(lines[i])) return std::nullopt;
    body.push_back(localise_accesses(lines[i], memories));
    const std::string_view code = trimmed(lines[i]);
    if (code == "FUNC_PROLOGUE;" && prologue == 0) prologue = i + 1;
    bool refresh = false;
    if (i > 0 && may_call(code) && !code.starts_with("return ")) {
      // A call and an access in one statement could order them either way.
      if (!code.ends_with(';') || code.find_first_of("{}") != std::string_view::npos || body[i] != lines[i])
        return std::nullopt;
      refresh = true;
    }
    refresh_after.push_back(refresh);
  }
  if (memories.empty()) return std::vector<std::string>(lines.begin(), lines.end());
  if (prologue == 0) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    out.push_back(std::move(body[i]));
    if (i + 1 == prologue)
      for (const LocalMemory& m : memories) out.push_back(fmt::format("  wasm_rt_memory_t {} = {};", m.local, m.record));
    if (refresh_after[i]) {
      const std::string indent(lines[i].size() - trimmed(lines[i]).size(), ' ');
      for (const LocalMemory& m : memories) out.push_back(fmt::format("{}{} = {};", indent, m.local, m.record));
    }
  }
  return out;
}

// The function starting at `start` ends at the first line that is "}" alone; none when its braces
// do not balance there (or close before it), so that a brace the rewrite misread never leaves
// the rest of a function unscanned. Each line is read once, however the braces fall.
std::optional<std::size_t> function_end(const std::vector<std::string_view>& lines, std::size_t start) {
  std::int64_t depth = 0;
  for (std::size_t i = start; i < lines.size(); ++i) {
    depth += std::count(lines[i].begin(), lines[i].end(), '{') - std::count(lines[i].begin(), lines[i].end(), '}');
    if (lines[i] == "}") return depth == 0 ? std::optional(i) : std::nullopt;
    if (depth <= 0) return std::nullopt;
  }
  return std::nullopt;
}

bool starts_function(std::string_view line) {
  return line.starts_with("static ") && line.ends_with(") {") && line.find(" w2c_") != std::string_view::npos &&
         line.find("(Z_m_instance_t* instance") != std::string_view::npos;
}

// The bounds check of one load or store, `addr + size > memory size`, as `addr > memory size -
// size`: the right side stays the same while the memory's record is in a local, so the compiler
// computes it once and each check is one compare. (The address is below 2^33 and the memory size
// below 2^32, so the signed 64-bit compare is exact.)
constexpr std::string_view translator_check = "#define MEMCHECK(mem, a, t) RANGE_CHECK(mem, a, sizeof(t))";
constexpr std::string_view compare_check =
    "#define MEMCHECK(mem, a, t) \\\n"
    "  if (UNLIKELY((int64_t)(a) > (int64_t)(mem)->size - (int64_t)sizeof(t))) TRAP(OOB);";

// The translator makes each load's value pass through an empty asm statement, so that a load
// whose value is unused still happens: with memory checks by signal handler, the load itself is
// the check. Here every access has its explicit check, so the statement only costs a register
// (a move out of the float registers for each float load, and a second load when the value is
// used from memory).
constexpr std::string_view translator_load_barrier = "#define wasm_asm __asm__";
constexpr std::string_view no_load_barrier = "#define wasm_asm(X)";

// Changes with every change of how functions are read or rewritten that the texts and names
// hashed beside it do not show.
constexpr std::string_view rules_version = "localised memories 2";

}  // namespace

std::string_view refinement_rules() {
  static const std::string rules = [] {
    std::string out = fmt::format("{}\n{}\n{}\n", rules_version, compare_check, no_load_barrier);
    for (const auto* list : {&no_call_prefixes, &no_call_names}) out += fmt::format("{}\n", fmt::join(*list, " "));
    out += fmt::format("{}\n", fmt::join(number_casts, " "));
    return out;
  }();
  return rules;
}

std::string refine_translation(std::string_view module_c) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= module_c.size();) {
    const std::size_t end = std::min(module_c.find('\n', at), module_c.size());
    lines.push_back(module_c.substr(at, end - at));
    at = end + 1;
  }
  std::string out;
  out.reserve(module_c.size() + module_c.size() / 8);
  bool first = true;
  auto add = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out += line;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == translator_check || lines[i] == translator_load_barrier) {
      add(lines[i] == translator_check ? compare_check : no_load_barrier);
      continue;
    }
    if (!starts_function(lines[i])) {
      add(lines[i]);
      continue;
    }
    const std::optional<std::size_t> end = function_end(lines, i);
    if (!end) {
      add(lines[i]);
      continue;
    }
    const std::vector<std::string_view> function(lines.begin() + i, lines.begin() + *end + 1);
    if (auto rewritten = localise_function(function))
      for (const std::string& line : *rewritten) add(line);
    else
      for (std::string_view line : function) add(line);
    i = *end;
  }
  return out;
}

}  // namespace brenvik::server_mods::wasm::aot
