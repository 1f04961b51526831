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
#include <map>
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

// Loops whose fuel is paid ahead. The metered code charges every loop header and traps, with the
// count written back, when the counter falls below zero. A loop that calls nothing, holds no
// other loop and changes its counter local only by one constant step before the one jump back
// (taken while the counter differs from a constant end) runs its header a number of times the
// entry can bound; when the fuel then covers that many charges, none of them can trap, so a copy
// of the loop without the header's trap runs instead, charging the same amounts. The branch per
// iteration is gone; every other statement, memory checks included, stays as it was.

// The accesses that have unchecked forms, with their widths.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 10> unchecked_accesses = {{
    {"i32_load", 4}, {"i64_load", 8}, {"f32_load", 4}, {"f64_load", 8}, {"i32_load8_u", 1},
    {"i32_store", 4}, {"i64_store", 8}, {"f32_store", 4}, {"f64_store", 8}, {"i32_store8", 1}}};

bool is_local_name(std::string_view name) {
  if (name.size() < 6 || !name.starts_with("w2c_") || (name[4] != 'l' && name[4] != 'p')) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> decimal(std::string_view digits, std::uint64_t below) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value < below ? std::optional(value) : std::nullopt;
}

// `line` is `indent` + `head` + a value + `tail`; the value, if so.
std::optional<std::string_view> between(std::string_view line, std::string_view indent, std::string_view head,
                                        std::string_view tail) {
  if (!line.starts_with(indent)) return std::nullopt;
  line.remove_prefix(indent.size());
  if (!line.starts_with(head) || !line.ends_with(tail) || line.size() < head.size() + tail.size()) return std::nullopt;
  return line.substr(head.size(), line.size() - head.size() - tail.size());
}

struct HeaderCharge {
  std::string fuel;  // the counter's local
  std::uint64_t cost = 0;
};

constexpr std::size_t charge_lines = 11, charge_trap_lines = 5;

// The charge the metering puts first in a loop body, as the translator writes it, at `at`.
std::optional<HeaderCharge> header_charge(const std::vector<std::string>& lines, std::size_t at,
                                         std::string_view indent) {
  if (at + charge_lines > lines.size()) return std::nullopt;
  const auto fuel = between(lines[at], indent, "w2c_j0 = ", ";");
  const auto cost_text = between(lines[at + 1], indent, "w2c_j1 = ", "ull;");
  if (!fuel || !is_local_name(*fuel) || !cost_text) return std::nullopt;
  const auto cost = decimal(*cost_text, std::uint64_t{1} << 24);
  const std::string f(*fuel), in(indent);
  const auto store = between(lines[at + 8], in + "  ", "(*instance->Z_iZ_g", ") = w2c_j0;");
  if (!cost || !store || !decimal(*store, 1u << 20)) return std::nullopt;
  const std::string expected[] = {in + "w2c_j0 -= w2c_j1;", in + f + " = w2c_j0;", in + "w2c_j1 = 0ull;",
                                  in + "w2c_i0 = (u64)((s64)w2c_j0 < (s64)w2c_j1);", in + "if (w2c_i0) {",
                                  in + "  w2c_j0 = " + f + ";"};
  for (std::size_t i = 0; i < std::size(expected); ++i)
    if (lines[at + 2 + i] != expected[i]) return std::nullopt;
  if (lines[at + 9] != in + "  UNREACHABLE;" || lines[at + 10] != in + "}") return std::nullopt;
  return HeaderCharge{f, *cost};
}

struct BackEdge {
  std::string counter;
  std::uint64_t step = 0, end = 0;
  std::size_t first = 0;  // the first line of the counter's step (or of its reading, when it steps earlier)
  bool stepped = true;    // the step is right before the compare; else it is one of the body's inductions
};

// The loop's jump back at `at` and the step of its counter before it (added or taken away; the end
// is 0 without the compare):
//   w2c_i0 = X; w2c_i1 = STEPu; w2c_i0 += w2c_i1; X = w2c_i0; [w2c_i1 = ENDu; w2c_i0 = w2c_i0 != w2c_i1;]
//   if (w2c_i0) {goto LABEL;}
// or, when the counter stepped earlier in the body (its step is then found there), only its reading:
//   w2c_i0 = X; [w2c_i1 = ENDu; w2c_i0 = w2c_i0 != w2c_i1;] if (w2c_i0) {goto LABEL;}
std::optional<BackEdge> back_edge(const std::vector<std::string>& lines, std::size_t at, std::string_view indent,
                                  std::string_view label) {
  if (lines[at] != fmt::format("{}if (w2c_i0) {{goto {};}}", indent, label)) return std::nullopt;
  BackEdge edge;
  std::size_t step_end = at;
  if (at >= 2) {
    const auto end = between(lines[at - 2], indent, "w2c_i1 = ", "u;");
    if (end && lines[at - 1] == fmt::format("{}w2c_i0 = w2c_i0 != w2c_i1;", indent)) {
      const auto value = decimal(*end, std::uint64_t{1} << 32);
      if (!value) return std::nullopt;
      edge.end = *value;
      step_end = at - 2;
    }
  }
  if (step_end < 1) return std::nullopt;
  const auto read = between(lines[step_end - 1], indent, "w2c_i0 = ", ";");
  if (read && is_local_name(*read)) {
    edge.counter = std::string(*read);
    edge.first = step_end - 1;
    edge.stepped = false;
  }
  if (step_end < 4) return edge.stepped ? std::nullopt : std::optional(edge);
  const std::size_t first = step_end - 4;
  const auto counter = between(lines[first], indent, "w2c_i0 = ", ";");
  const auto step = between(lines[first + 1], indent, "w2c_i1 = ", "u;");
  const auto value = decimal(step.value_or(""), std::uint64_t{1} << 32);
  const bool adds = lines[first + 2] == fmt::format("{}w2c_i0 += w2c_i1;", indent);
  if (!counter || !is_local_name(*counter) || !value ||
      (!adds && lines[first + 2] != fmt::format("{}w2c_i0 -= w2c_i1;", indent)) ||
      lines[first + 3] != fmt::format("{}{} = w2c_i0;", indent, *counter))
    return edge.stepped ? std::nullopt : std::optional(edge);
  edge.counter = std::string(*counter);
  edge.first = first;
  edge.stepped = true;
  edge.step = adds ? *value : ((std::uint64_t{1} << 32) - *value) & 0xffffffffu;
  return edge;
}

std::size_t indent_of(std::string_view line) { return line.size() - trimmed(line).size(); }

// The label a line defines ("w2c_B3:;", "w2c_L2: "), if it is one.
std::optional<std::string_view> defined_label(std::string_view line) {
  const std::string_view code = trimmed(line);
  const std::size_t colon = code.find(':');
  if (colon == std::string_view::npos || !code.starts_with("w2c_")) return std::nullopt;
  const std::string_view name = code.substr(0, colon), rest = code.substr(colon + 1);
  if (!std::all_of(name.begin(), name.end(), is_name_char) || (rest != ";" && rest != " " && !rest.empty()))
    return std::nullopt;
  return name;
}

// Whether the line sets the local anywhere: its whole name followed by an assignment.
bool assigns(std::string_view line, std::string_view local) {
  for (std::size_t at = line.find(local); at != std::string_view::npos; at = line.find(local, at + 1)) {
    if (at > 0 && is_name_char(line[at - 1])) continue;
    std::string_view rest = line.substr(at + local.size());
    if (!rest.empty() && is_name_char(rest[0])) continue;
    rest = trimmed(rest);
    if (rest.starts_with("==")) continue;
    const bool compound =
        rest.size() > 1 && rest[1] == '=' && std::string_view("+-*/%&|^").find(rest[0]) != std::string_view::npos;
    if (rest.starts_with("=") || compound || rest.starts_with("<<=") || rest.starts_with(">>=") ||
        rest.starts_with("++") || rest.starts_with("--"))
      return true;
  }
  return false;
}

// Replaces every whole name of `names` in `line` by itself with `suffix`.
std::string renamed(std::string_view line, const std::vector<std::string>& names, std::string_view suffix) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (is_name_char(line[i]) && (i == 0 || !is_name_char(line[i - 1]))) {
      std::size_t end = i;
      while (end < line.size() && is_name_char(line[end])) ++end;
      const std::string_view name = line.substr(i, end - i);
      out += name;
      if (std::find(names.begin(), names.end(), name) != names.end()) out += suffix;
      i = end;
    } else {
      out += line[i++];
    }
  }
  return out;
}

using JumpCounts = std::map<std::string, std::size_t, std::less<>>;

// How many jumps ("goto LABEL;") lines [from, to) make to each label.
JumpCounts jump_counts(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  JumpCounts out;
  for (std::size_t i = from; i < to; ++i) {
    const std::string& line = lines[i];
    for (std::size_t at = line.find("goto "); at != std::string::npos; at = line.find("goto ", at + 1)) {
      const std::size_t name = at + 5, end = line.find(';', name);
      if (end != std::string::npos) ++out[line.substr(name, end - name)];
    }
  }
  return out;
}

std::size_t jumps_to(const JumpCounts& counts, std::string_view label) {
  const auto it = counts.find(label);
  return it == counts.end() ? 0 : it->second;
}

// The longest loop (from its label to its jump back) that gets a copy: the rewrite reads each
// loop label's lines up to this many, so that its work stays in proportion to the text.
constexpr std::size_t max_loop_lines = 400;


// A local that steps by a constant once in every iteration: the loop's counter (in its step before
// the jump back), or another one, set once in a body without labels or braces (so that every
// iteration that goes on sets it once). `set` is the line of its setting, after which it reads
// one step on.
struct Induction {
  std::string name;
  std::uint32_t step = 0;
  std::size_t set = 0;
};

// A value: an induction's value at the top of the iteration, plus a constant (32-bit).
struct Linear {
  std::string base;
  std::uint32_t add = 0;
};

// An access of the loop's body at an induction plus a constant, whose range the guard checks.
// In the copy its address is a 64-bit local that starts at the first iteration's address and steps
// with the induction: the guard has found that no address of the loop wraps around 2^32, so the
// local is the 32-bit sum in every iteration, and the C compiler, which cannot know that of the
// 32-bit sum, can keep it as a pointer that steps (rather than widen and add it again for each
// access). The accesses at one address share its local.
struct CoveredAccess {
  std::string memory;  // its record's local: "brenvik_mem0"
  std::string base;
  std::uint32_t base_step = 0, add = 0;
  std::uint64_t offset = 0, width = 0;
  bool operator==(const CoveredAccess&) const = default;
};

constexpr std::size_t max_covered_accesses = 16;

// The 32-bit names of a function: the parameters and locals it declares u32 (sorted; its stack
// values "w2c_i..." are 32-bit by their names).
std::vector<std::string> u32_names(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size() && trimmed(lines[i]) != "FUNC_PROLOGUE;"; ++i) {
    const std::string_view line = lines[i];
    for (std::size_t at = line.find("u32 w2c_"); at != std::string_view::npos; at = line.find("u32 w2c_", at + 1)) {
      std::size_t end = at + 4;
      while (end < line.size() && is_name_char(line[end])) ++end;
      if (is_local_name(line.substr(at + 4, end - at - 4))) out.emplace_back(line.substr(at + 4, end - at - 4));
    }
    // locals declared on one line after another: "u32 w2c_l1 = 0, w2c_l2 = 0,"
    if (trimmed(line).starts_with("u32 w2c_l") || (i > 0 && trimmed(lines[i - 1]).starts_with("u32 w2c_l") &&
                                                   lines[i - 1].ends_with(", ") && trimmed(line).starts_with("w2c_l")))
      for (std::size_t at = line.find("w2c_l"); at != std::string_view::npos; at = line.find("w2c_l", at + 1)) {
        std::size_t end = at;
        while (end < line.size() && is_name_char(line[end])) ++end;
        if (is_local_name(line.substr(at, end - at))) out.emplace_back(line.substr(at, end - at));
      }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The accesses of body lines [from, to) whose address is an induction plus a constant, each
// rewritten in `copy` (its lines from `from` on) to its unchecked form at its address's local, named
// `address_local` and the address's place in `addresses`. The values are followed line by line
// through 32-bit names; a label (where other paths join) or a brace forgets them all.
std::vector<CoveredAccess> cover_accesses(const std::vector<std::string>& lines, std::size_t from, std::size_t to,
                                          const std::vector<Induction>& inductions,
                                          const std::vector<std::string>& narrow, std::string_view address_local,
                                          std::vector<Linear>& addresses, std::vector<std::string>& copy) {
  std::vector<std::pair<std::string, Linear>> at_counter;  // name: an induction + add
  std::vector<std::pair<std::string, std::uint32_t>> constant;  // name: value
  std::size_t i = from;
  auto find = [](auto& list, std::string_view name) {
    return std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == name; });
  };
  auto forget = [&](std::string_view name) {
    if (auto it = find(at_counter, name); it != at_counter.end()) at_counter.erase(it);
    if (auto it = find(constant, name); it != constant.end()) constant.erase(it);
  };
  auto induction = [&](std::string_view name) {
    return std::find_if(inductions.begin(), inductions.end(), [&](const Induction& v) { return v.name == name; });
  };
  auto offset_of = [&](std::string_view name) -> std::optional<Linear> {
    if (auto v = induction(name); v != inductions.end()) return Linear{v->name, i > v->set ? v->step : 0u};
    if (auto it = find(at_counter, name); it != at_counter.end()) return it->second;
    return std::nullopt;
  };
  auto shifted = [](Linear value, std::uint32_t by) {
    value.add += by;
    return value;
  };
  auto constant_of = [&](std::string_view name) -> std::optional<std::uint32_t> {
    if (auto it = find(constant, name); it != constant.end()) return it->second;
    return std::nullopt;
  };
  std::vector<CoveredAccess> out;
  for (; i < to; ++i) {
    const std::string_view code = trimmed(lines[i]);
    const bool jump = code.starts_with("if (") && code.ends_with(";}") &&
                      code.find("{goto ") != std::string_view::npos && std::count(code.begin(), code.end(), '{') == 1;
    if (defined_label(lines[i]) || (!jump && code.find_first_of("{}") != std::string_view::npos)) {
      at_counter.clear();
      constant.clear();
      continue;
    }
    // An access: name(&brenvik_memN, (u64)(V)[ + OFFSET[u]]...
    for (const auto& [name, width] : unchecked_accesses) {
      const std::size_t at = code.find(fmt::format("{}(&brenvik_mem", name));
      if (at == std::string_view::npos || (at > 0 && is_name_char(code[at - 1]))) continue;
      const std::size_t args = at + name.size() + 1, comma = code.find(", (u64)(", args);
      if (comma == std::string_view::npos) break;
      const std::string_view memory = code.substr(args + 1, comma - args - 1);
      const std::size_t value_start = comma + 8, value_end = code.find(')', value_start);
      if (value_end == std::string_view::npos ||
          memory.find_first_not_of("brenvik_mem0123456789") != std::string_view::npos)
        break;
      const auto add = offset_of(code.substr(value_start, value_end - value_start));
      std::string_view rest = code.substr(value_end + 1);
      std::uint64_t offset = 0;
      if (rest.starts_with(" + ")) {
        const std::size_t digits = rest.find_first_not_of("0123456789", 3);
        const auto value = decimal(rest.substr(3, digits - 3), std::uint64_t{1} << 32);
        if (!value) break;
        offset = *value;
        rest = rest.substr(digits);
        if (rest.starts_with("u")) rest.remove_prefix(1);
      }
      if (!add || !(rest.starts_with(")") || rest.starts_with(", "))) break;
      const CoveredAccess access{std::string(memory), add->base, induction(add->base)->step, add->add, offset, width};
      if (std::find(out.begin(), out.end(), access) == out.end()) out.push_back(access);
      auto address = std::find_if(addresses.begin(), addresses.end(),
                                  [&](const Linear& a) { return a.base == add->base && a.add == add->add; });
      if (address == addresses.end()) address = addresses.insert(addresses.end(), *add);
      std::string& line = copy[i - from];
      const std::size_t indent = indent_of(line);
      line.replace(indent + comma + 2, value_end + 1 - comma - 2,
                   fmt::format("{}{}", address_local, address - addresses.begin()));
      line.insert(indent + at, "brenvik_unchecked_");
      break;
    }
    // What the line sets.
    const std::size_t space = code.find(' ');
    const std::string_view target = code.substr(0, space);
    if (space == std::string_view::npos || !std::all_of(target.begin(), target.end(), is_name_char)) {
      const std::string stripped = [&] {
        std::string t(code);
        for (std::string_view op : {"==", "!=", "<=", ">="})
          for (std::size_t at = t.find(op); at != std::string::npos; at = t.find(op)) t.erase(at, 2);
        return t;
      }();
      if (stripped.find('=') != std::string::npos) {  // an assignment of a shape not read here
        at_counter.clear();
        constant.clear();
      }
      continue;
    }
    const std::string_view rest = code.substr(space + 1);
    const bool is_narrow = target.starts_with("w2c_i") || std::binary_search(narrow.begin(), narrow.end(), target);
    std::optional<Linear> new_add;
    std::optional<std::uint32_t> new_constant;
    if (rest.starts_with("= ") && rest.ends_with(";")) {
      const std::string_view value = rest.substr(2, rest.size() - 3);
      if (value.ends_with("u") && decimal(value.substr(0, value.size() - 1), std::uint64_t{1} << 32))
        new_constant = static_cast<std::uint32_t>(*decimal(value.substr(0, value.size() - 1), std::uint64_t{1} << 32));
      else
        new_add = offset_of(value);
    } else if ((rest.starts_with("+= ") || rest.starts_with("-= ")) && rest.ends_with(";")) {
      const std::string_view value = rest.substr(3, rest.size() - 4);
      const auto own = offset_of(target);
      const auto by = constant_of(value);
      if (own && by) new_add = shifted(*own, rest[0] == '+' ? *by : 0u - *by);
      else if (rest[0] == '+' && constant_of(target) && offset_of(value))
        new_add = shifted(*offset_of(value), *constant_of(target));
    } else if (rest.find('=') == std::string_view::npos || rest.starts_with("==")) {
      continue;  // sets nothing
    }
    forget(target);
    if (!is_narrow || induction(target) != inductions.end()) continue;
    if (new_add) at_counter.emplace_back(target, *new_add);
    if (new_constant) constant.emplace_back(target, *new_constant);
  }
  return out;
}

// The locals of a body without labels or braces (but jumps out) that step by a constant once, in
// the translator's four lines: w2c_iA = V; w2c_iB = STEPu; w2c_iA += (or -=) w2c_iB; V = w2c_iA;
void add_inductions(const std::vector<std::string>& lines, std::size_t from, std::size_t to, std::string_view indent,
                    const std::vector<std::string>& narrow, std::string_view fuel, std::vector<Induction>& out) {
  for (std::size_t i = from; i < to; ++i) {
    const std::string_view code = trimmed(lines[i]);
    const bool jump =
        code.starts_with("if (") && code.ends_with(";}") && std::count(code.begin(), code.end(), '{') == 1;
    if (!jump && code.find_first_of("{}") != std::string_view::npos) return;
  }
  for (std::size_t i = from; i + 3 < to; ++i) {
    const std::string_view code = trimmed(lines[i]);
    const std::size_t eq = code.find(" = ");
    if (indent_of(lines[i]) != indent.size() || !code.starts_with("w2c_i") || !code.ends_with(";") ||
        eq == std::string_view::npos)
      continue;
    const std::string a(code.substr(0, eq)), v(code.substr(eq + 3, code.size() - eq - 4));
    if (!is_local_name(v) || v == fuel || !std::binary_search(narrow.begin(), narrow.end(), v)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Induction& x) { return x.name == v; })) continue;
    const auto step_text = between(lines[i + 1], indent, "w2c_i", "u;");
    const std::size_t step_eq = step_text ? step_text->find(" = ") : std::string_view::npos;
    if (step_eq == std::string_view::npos) continue;
    const std::string b = "w2c_i" + std::string(step_text->substr(0, step_eq));
    const auto step = decimal(step_text->substr(step_eq + 3), std::uint64_t{1} << 32);
    const bool adds = lines[i + 2] == fmt::format("{}{} += {};", indent, a, b);
    if (!step || a == b || (!adds && lines[i + 2] != fmt::format("{}{} -= {};", indent, a, b)) ||
        lines[i + 3] != fmt::format("{}{} = {};", indent, v, a))
      continue;
    std::size_t sets = 0;
    for (std::size_t j = from; j < to; ++j) sets += assigns(lines[j], v) ? 1 : 0;
    if (sets != 1) continue;
    out.push_back({v, static_cast<std::uint32_t>(adds ? *step : (std::uint64_t{1} << 32) - *step), i + 3});
  }
}

struct PaidLoop {
  std::vector<std::string> lines;  // the guard, the loop, its copy
  std::size_t last = 0;            // the loop's jump back in the function's lines
  std::vector<std::string> locals;  // the 64-bit locals of the copy's addresses
};

// The loop whose label is at `start`, with its copy that runs when the fuel covers it; none when
// the loop does not have that shape.
std::optional<PaidLoop> pay_loop_ahead(const std::vector<std::string>& lines, std::size_t start, const JumpCounts& jumps,
                                       const std::vector<std::string>& narrow) {
  const auto label = defined_label(lines[start]);
  if (!label || !label->starts_with("w2c_L") || trimmed(lines[start]) != fmt::format("{}: ", *label))
    return std::nullopt;
  const std::string outer(indent_of(lines[start]), ' '), inner = outer + "  ";
  const auto charge = header_charge(lines, start + 1, inner);
  if (!charge) return std::nullopt;
  const std::size_t body = start + 1 + charge_lines;
  std::size_t last = body;
  const std::string jump_back = fmt::format("{}if (w2c_i0) {{goto {};}}", inner, *label);
  const std::size_t limit = std::min(lines.size(), start + max_loop_lines);
  while (last < limit && lines[last] != jump_back) ++last;
  if (last == limit) return std::nullopt;
  auto edge = back_edge(lines, last, inner, *label);
  if (!edge || edge->first < body || edge->counter == charge->fuel) return std::nullopt;
  if (jumps_to(jumps, *label) != 1) return std::nullopt;
  std::vector<std::string> labels = {std::string(*label)};
  for (std::size_t i = body; i < last; ++i) {
    const std::string& line = lines[i];
    if (indent_of(line) < inner.size() || may_call(trimmed(line)) || starts_try(line)) return std::nullopt;
    if (assigns(line, charge->fuel) || (edge->stepped && i < edge->first && assigns(line, edge->counter)))
      return std::nullopt;
    if (const auto name = defined_label(line)) {
      if (name->starts_with("w2c_L")) return std::nullopt;  // a loop inside, charged on its own
      labels.emplace_back(*name);
    }
  }
  const JumpCounts inside = jump_counts(lines, start, last + 1);
  for (std::size_t l = 1; l < labels.size(); ++l)  // nothing outside jumps into the loop
    if (jumps_to(jumps, labels[l]) != jumps_to(inside, labels[l])) return std::nullopt;

  constexpr std::string_view paid = "_paid";
  const auto first = lines.begin() + static_cast<std::ptrdiff_t>(body);
  const auto end = lines.begin() + static_cast<std::ptrdiff_t>(last) + 1;
  std::vector<std::string> copy(first, end);
  std::vector<Induction> inductions;
  if (edge->stepped) inductions.push_back({edge->counter, static_cast<std::uint32_t>(edge->step), edge->first});
  if (labels.size() == 1) add_inductions(lines, body, edge->first, inner, narrow, charge->fuel, inductions);
  if (!edge->stepped) {  // a counter stepped earlier: once, unconditionally, as an induction of the body
    const auto counter = std::find_if(inductions.begin(), inductions.end(),
                                      [&](const Induction& v) { return v.name == edge->counter; });
    if (counter == inductions.end()) return std::nullopt;
    edge->step = counter->step;
  }
  const std::string address_local = fmt::format("brenvik_{}_at", label->substr(4));
  std::vector<Linear> addresses;
  std::vector<CoveredAccess> covered =
      cover_accesses(lines, body, edge->first, inductions, narrow, address_local, addresses, copy);
  if (covered.size() > max_covered_accesses) {  // a guard that long: the copy keeps every check
    covered.clear();
    addresses.clear();
    copy.assign(first, end);
  }
  PaidLoop paid_loop;
  paid_loop.last = last;
  std::vector<std::string>& out = paid_loop.lines;
  // The address locals start at the first iteration's addresses and step before the jump back.
  for (std::size_t a = 0; a < addresses.size(); ++a) {
    const std::string name = fmt::format("{}{}", address_local, a);
    const std::uint32_t step = std::find_if(inductions.begin(), inductions.end(), [&](const Induction& v) {
                                 return v.name == addresses[a].base;
                               })->step;
    out.push_back(fmt::format("{}{} = (u32)({} + {}u);", outer, name, addresses[a].base, addresses[a].add));
    // Signed, as the range guard reads the step: 0x80000000 steps down.
    const bool up = static_cast<std::int32_t>(step) > 0;
    copy.insert(copy.end() - 1, fmt::format("{}{} {} {}ull;", inner, name, up ? "+=" : "-=", up ? step : 0u - step));
    paid_loop.locals.push_back(name);
  }
  std::string guard = fmt::format("brenvik_fuel_covers({}, {}, {}u, {}u, {}ull)", charge->fuel, edge->counter,
                                  edge->step, edge->end, charge->cost);
  const std::string count = fmt::format("brenvik_loop_count({}, {}u, {}u)", edge->counter, edge->step, edge->end);
  for (const CoveredAccess& a : covered)
    guard += fmt::format(" && brenvik_range_fits({}.size, {}, {}, {}u, {}u, {}ull, {}ull)", a.memory, count, a.base,
                         a.base_step, a.add, a.offset, a.width);
  out.push_back(fmt::format("{}if ({}) goto {}{};", outer, guard, *label, paid));
  for (std::size_t i = start; i <= last; ++i) out.push_back(lines[i]);
  out.push_back(fmt::format("{}goto {}_done;", inner, *label));
  // The copy: the label and the charge without its trap (lines 6 to 10), then the body.
  for (std::size_t i = start; i < start + 1 + charge_lines - charge_trap_lines; ++i)
    out.push_back(renamed(lines[i], labels, paid));
  for (const std::string& line : copy) out.push_back(renamed(line, labels, paid));
  out.push_back(fmt::format("{}{}_done:;", outer, *label));
  return paid_loop;
}

// Every loop of a function that can be paid ahead, with its copy. (Each loop is read in the whole
// function as it came: jumps from anywhere into it are looked for.)
// The copies' address locals are declared after the prologue (a function without it keeps its
// loops as they are).
std::vector<std::string> pay_loops_ahead(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (starts_try(line)) return lines;
  const auto prologue =
      std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return trimmed(line) == "FUNC_PROLOGUE;"; });
  if (prologue == lines.end()) return lines;
  const JumpCounts jumps = jump_counts(lines, 0, lines.size());
  const std::vector<std::string> narrow = u32_names(lines);
  std::vector<std::string> out, declarations;
  std::size_t after_prologue = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto loop = i > static_cast<std::size_t>(prologue - lines.begin()) ? pay_loop_ahead(lines, i, jumps, narrow)
                                                                      : std::nullopt;
    if (!loop) {
      out.push_back(lines[i]);
      if (lines.begin() + static_cast<std::ptrdiff_t>(i) == prologue) after_prologue = out.size();
      continue;
    }
    for (std::string& l : loop->lines) out.push_back(std::move(l));
    if (!loop->locals.empty()) declarations.push_back(fmt::format("  u64 {};", fmt::join(loop->locals, ", ")));
    i = loop->last;
  }
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(after_prologue), declarations.begin(), declarations.end());
  return out;
}

// The guards of loops paid ahead, defined with the check (before every function).
// - brenvik_loop_count: a loop's counter steps by `step` from `start` and the loop goes back only
//   while the stepped counter differs from `end`, so its header runs at most distance / stride
//   times when the stride divides the distance (0: no bound is known).
// - brenvik_fuel_covers: the fuel pays that many charges of `cost` (below 2^24: the product of a
//   count below 2^32 is exact).
// - brenvik_range_fits: every address `induction + add` (32-bit) + `offset` that `count`
//   iterations can form, the induction stepping by `step` from `start`, lies in a memory of `size`
//   bytes with `width` bytes to spare; none when the addresses wrap around.
// The unchecked accesses are the translator's without the check, for addresses those guards cover.
constexpr std::string_view paid_loop_helpers =
    "static inline u64 brenvik_loop_count(u32 start, u32 step, u32 end) {\n"
    "  const u32 distance = (s32)step > 0 ? end - start : start - end;\n"
    "  const u32 stride = (s32)step > 0 ? step : 0u - step;\n"
    "  if (distance == 0 || stride == 0 || distance % stride != 0) return 0;\n"
    "  return distance / stride;\n"
    "}\n"
    "static inline int brenvik_fuel_covers(u64 fuel, u32 start, u32 step, u32 end, u64 cost) {\n"
    "  const u64 count = brenvik_loop_count(start, step, end);\n"
    "  return count != 0 && (s64)fuel >= (s64)(count * cost);\n"
    "}\n"
    "static inline int brenvik_range_fits(u64 size, u64 count, u32 start, u32 step, u32 add, u64 offset, u64 width) {\n"
    "  const u64 first = (u32)(start + add);\n"
    "  const u64 span = (count - 1) * (u64)((s32)step > 0 ? step : 0u - step);\n"
    "  if (count == 0 || ((s32)step > 0 ? first + span > 0xffffffffu : span > first)) return 0;\n"
    "  return (s64)(((s32)step > 0 ? first + span : first) + offset) <= (s64)size - (s64)width;\n"
    "}\n"
    "#if WABT_BIG_ENDIAN\n"
    "#define BRENVIK_AT(mem, addr, t) &(mem)->data[(mem)->size - (addr) - sizeof(t)]\n"
    "#else\n"
    "#define BRENVIK_AT(mem, addr, t) &(mem)->data[addr]\n"
    "#endif\n"
    "#define BRENVIK_UNCHECKED_LOAD(name, t1, t2, t3) \\\n"
    "  static inline t3 brenvik_unchecked_##name(wasm_rt_memory_t* mem, u64 addr) { \\\n"
    "    t1 result; \\\n"
    "    wasm_rt_memcpy(&result, BRENVIK_AT(mem, addr, t1), sizeof(t1)); \\\n"
    "    return (t3)(t2)result; \\\n"
    "  }\n"
    "#define BRENVIK_UNCHECKED_STORE(name, t1, t2) \\\n"
    "  static inline void brenvik_unchecked_##name(wasm_rt_memory_t* mem, u64 addr, t2 value) { \\\n"
    "    t1 wrapped = (t1)value; \\\n"
    "    wasm_rt_memcpy(BRENVIK_AT(mem, addr, t1), &wrapped, sizeof(t1)); \\\n"
    "  }\n"
    "BRENVIK_UNCHECKED_LOAD(i32_load, u32, u32, u32)\n"
    "BRENVIK_UNCHECKED_LOAD(i64_load, u64, u64, u64)\n"
    "BRENVIK_UNCHECKED_LOAD(f32_load, f32, f32, f32)\n"
    "BRENVIK_UNCHECKED_LOAD(f64_load, f64, f64, f64)\n"
    "BRENVIK_UNCHECKED_LOAD(i32_load8_u, u8, u32, u32)\n"
    "BRENVIK_UNCHECKED_STORE(i32_store, u32, u32)\n"
    "BRENVIK_UNCHECKED_STORE(i64_store, u64, u64)\n"
    "BRENVIK_UNCHECKED_STORE(f32_store, f32, f32)\n"
    "BRENVIK_UNCHECKED_STORE(f64_store, f64, f64)\n"
    "BRENVIK_UNCHECKED_STORE(i32_store8, u8, u32)";


// Changes with every change of how functions are read or rewritten that the texts and names
// hashed beside it do not show.
constexpr std::string_view rules_version = "localised memories 2, loops paid ahead 5";

}  // namespace

std::optional<std::size_t> function_end(const std::vector<std::string_view>& lines, std::size_t start) {
  std::int64_t depth = 0;
  for (std::size_t i = start; i < lines.size(); ++i) {
    depth += std::count(lines[i].begin(), lines[i].end(), '{') - std::count(lines[i].begin(), lines[i].end(), '}');
    if (lines[i] == "}") return depth == 0 ? std::optional(i) : std::nullopt;
    if (depth <= 0) return std::nullopt;
  }
  return std::nullopt;
}

std::string_view refinement_rules() {
  static const std::string rules = [] {
    std::string out = fmt::format("{}\n{}\n{}\n{}\n", rules_version, compare_check, paid_loop_helpers, no_load_barrier);
    for (const auto* list : {&no_call_prefixes, &no_call_names}) out += fmt::format("{}\n", fmt::join(*list, " "));
    out += fmt::format("{}\n", fmt::join(number_casts, " "));
    return out;
  }();
  return rules;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string refine_translation(std::string_view module_c) {
  const std::vector<std::string_view> lines = split_lines(module_c);
  std::string out;
  out.reserve(module_c.size() + module_c.size() / 8);
  bool first = true;
  auto add = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out += line;
  };
  bool has_fuel_covers = false;  // the guard of loops paid ahead is defined (with the check, before every function)
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == translator_check) {
      add(compare_check);
      add(paid_loop_helpers);
      has_fuel_covers = true;
      continue;
    }
    if (lines[i] == translator_load_barrier) {
      add(no_load_barrier);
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
    std::vector<std::string> rewritten =
        localise_function(function).value_or(std::vector<std::string>(function.begin(), function.end()));
    if (has_fuel_covers) rewritten = pay_loops_ahead(rewritten);
    for (const std::string& line : rewritten) add(line);
    i = *end;
  }
  return out;
}

}  // namespace brenvik::server_mods::wasm::aot
