// The translator's C split into translation units that compile side by side.
//
// The translator writes one file: its prelude (macros and small static helpers), the table of
// function type ids, the instance's set-up (data and element segments), one forward declaration
// per guest function, the guest functions' bodies one after another, and the exports. The bodies
// read nothing of the file but the prelude, the type ids, the arrays of the data and element
// segments (which `memory.init` and `table.init` copy from) and each other, so a part holds the
// prelude, the type ids and the segments' arrays as externs, the declarations and a run of
// bodies; the first part keeps everything else. The guest functions, the type ids and the
// segments' arrays lose `static` so that the parts link (the compile hides every symbol of the
// object all the same).
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "wasm/aot_module.hpp"

namespace brenvik::server_mods::wasm::aot {
namespace {

constexpr std::string_view prelude_end = "static bool s_module_initialized = false;";
constexpr std::string_view type_ids = "static u32 func_types[";

bool names_guest_function(std::string_view line) {
  return line.starts_with("static ") && line.find(" w2c_") != std::string_view::npos &&
         line.find("(Z_m_instance_t*") != std::string_view::npos;
}

bool declares_function(std::string_view line) { return names_guest_function(line) && line.ends_with(");"); }

// The head of a constant array's definition, "static const T name[] = {", as the translator writes
// a segment's contents.
bool defines_array(std::string_view line) {
  return line.starts_with("static const ") && line.ends_with("[] = {") && line.find('(') == std::string_view::npos;
}

// A line of the set-up between the type ids and the bodies that defines something at file scope
// other than a function or a constant array: a shape the split does not know.
bool defines_other(std::string_view line) {
  return line.starts_with("static ") && !defines_array(line) && line.find('(') == std::string_view::npos;
}

// The last line of the head of a guest function's definition starting at `start`: the translator
// breaks a long parameter list onto indented lines, the last of them ending in ") {".
std::optional<std::size_t> definition_head(const std::vector<std::string_view>& lines, std::size_t start) {
  if (!names_guest_function(lines[start]) || lines[start].find("(Z_m_instance_t* instance") == std::string_view::npos)
    return std::nullopt;
  for (std::size_t i = start; i < lines.size(); ++i) {
    if (lines[i].ends_with(") {")) return i;
    if (!lines[i].ends_with(",") && !lines[i].ends_with(", ")) return std::nullopt;
    if (i + 1 < lines.size() && !lines[i + 1].starts_with("    ")) return std::nullopt;
  }
  return std::nullopt;
}

struct Body {
  std::size_t first, last;  // lines
  std::size_t bytes;
};

}  // namespace

std::vector<std::string> split_translation(std::string_view module_c, std::size_t parts) {
  const std::vector<std::string_view> lines = split_lines(module_c);
  const auto whole = [&] { return std::vector<std::string>{std::string(module_c)}; };
  if (parts <= 1) return whole();

  // The prelude, the type ids, and the run of bodies: the first definition of a guest function up
  // to the first line after it that is neither a body nor blank.
  const auto prelude = std::find(lines.begin(), lines.end(), prelude_end);
  const auto types = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with(type_ids); });
  auto first_body = lines.begin();
  while (first_body != lines.end() && !definition_head(lines, first_body - lines.begin())) ++first_body;
  if (prelude == lines.end() || types == lines.end() || first_body == lines.end() || types > first_body) return whole();
  if (std::any_of(types + 1, first_body, defines_other)) return whole();
  std::vector<Body> bodies;
  std::size_t i = first_body - lines.begin();
  std::size_t body_bytes = 0;
  while (i < lines.size()) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    const std::optional<std::size_t> head = definition_head(lines, i);
    if (!head) break;
    const std::optional<std::size_t> end = function_end(lines, *head);
    if (!end) return whole();
    Body body{i, *end, 0};
    for (std::size_t l = i; l <= *end; ++l) body.bytes += lines[l].size() + 1;
    body_bytes += body.bytes;
    bodies.push_back(body);
    i = *end + 1;
  }
  const std::size_t bodies_end = i;
  if (bodies.size() < parts) return whole();

  // Runs of bodies of about equal size, the first part's the shorter by the rest of the file that
  // it carries: a body goes to the part its start falls in (parts left empty are dropped).
  const std::size_t share = module_c.size() / parts;
  const std::size_t first_share = share > module_c.size() - body_bytes ? share - (module_c.size() - body_bytes) : 0;
  std::vector<std::size_t> part_of(bodies.size());
  std::size_t before = 0, part = 0;
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    const std::size_t wanted =
        before < first_share ? 0 : 1 + (before - first_share) * (parts - 1) / (body_bytes - first_share);
    if (wanted > part) ++part;
    part_of[b] = part;
    before += bodies[b].bytes;
  }
  parts = part + 1;

  auto without_static = [](std::string_view line) { return std::string(line.substr(7)); };
  std::vector<std::string> out(parts);
  std::string head;  // what every part but the first starts with
  for (auto l = lines.begin(); l != prelude; ++l) head.append(*l).append("\n");
  head += "extern " + without_static(*types) + "\n";
  for (auto l = lines.begin(); l != first_body; ++l)
    if (declares_function(*l)) head += without_static(*l) + "\n";
    else if (l > types && defines_array(*l)) head += "extern " + without_static(l->substr(0, l->size() - 4)) + ";\n";
  for (std::size_t p = 1; p < parts; ++p) out[p] = head;

  std::size_t next_body = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    std::string& to = l >= bodies.front().first && l < bodies_end && next_body < bodies.size()
                          ? out[part_of[next_body]]
                          : out[0];
    const bool set_up = l > static_cast<std::size_t>(types - lines.begin()) && l < bodies.front().first;
    if (l == static_cast<std::size_t>(types - lines.begin()) || declares_function(lines[l]) ||
        (set_up && defines_array(lines[l])) || (next_body < bodies.size() && l == bodies[next_body].first))
      to += without_static(lines[l]);
    else
      to += lines[l];
    if (l + 1 < lines.size()) to += "\n";
    if (next_body < bodies.size() && l == bodies[next_body].last) ++next_body;
  }
  return out;
}

}  // namespace brenvik::server_mods::wasm::aot
