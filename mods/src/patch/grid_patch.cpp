/*
 * Edits the car lists of traffic districts inside a text whose definitions sit in double quotes.
 * The quoted definitions are parsed into ClusterLine records that remember their offsets, patches
 * change the entries of those records, and the output is spliced together from the original text
 * and the rebuilt definitions. Whatever no patch changed is copied through from the decoded text,
 * spacing included.
 */
#include "brenvik/mods/patch/grid_patch.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "brenvik/core/text.hpp"
#include "brenvik/mods/patch/rows.hpp"

namespace brenvik::mods {
namespace {

// A quoted cluster definition: "number, name = entry, entry, ...".
struct ClusterLine {
  std::string prefix;                // from the definition's start through the '=', as written
  std::string name;                  // trimmed
  std::vector<std::string> entries;  // as written, blank pieces left out
  std::size_t start = 0, end = 0;    // the definition's text, without its quotes
  bool lists_cars = false;
  bool changed = false;
};

// Returns nothing for quoted text that is not a definition. For "3, Dock = 12, VAN," the prefix is
// "3, Dock =", the name is "Dock" and the entries are " 12" and " VAN"; the blank piece after the
// last comma is dropped, and VAN, not being a number, sets lists_cars.
std::optional<ClusterLine> recognise(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view quoted = text.substr(start, end - start);
  const std::size_t comma = quoted.find(',');
  if (comma == std::string_view::npos || !is_cluster_number(core::trim(quoted.substr(0, comma)))) return std::nullopt;
  const std::size_t equals = quoted.find('=', comma + 1);
  if (equals == std::string_view::npos) return std::nullopt;
  ClusterLine line;
  line.prefix = std::string(quoted.substr(0, equals + 1));
  line.name = std::string(core::trim(quoted.substr(comma + 1, equals - comma - 1)));
  line.start = start;
  line.end = end;
  std::size_t piece = equals + 1;
  while (true) {
    const std::size_t next = quoted.find(',', piece);
    const std::string_view entry =
        quoted.substr(piece, next == std::string_view::npos ? std::string_view::npos : next - piece);
    const std::string_view trimmed = core::trim(entry);
    if (!trimmed.empty()) {
      line.entries.emplace_back(entry);
      if (!is_cluster_number(trimmed)) line.lists_cars = true;
    }
    if (next == std::string_view::npos) break;
    piece = next + 1;
  }
  return line;
}

// Quotes are paired strictly in order, with no escapes, so the records come out in ascending order
// and never overlap. The splice in patch_cargrid depends on that.
Result<std::vector<ClusterLine>> find_clusters(std::string_view text) {
  std::vector<ClusterLine> clusters;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find('"', pos);
    if (open == std::string_view::npos) return clusters;
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return core::fail("unterminated quote");
    if (auto line = recognise(text, open + 1, close)) clusters.push_back(std::move(*line));
    pos = close + 1;
  }
}

Result<void> check_car_names(const std::string& mod, const std::vector<std::string>& names) {
  // These characters would break the definition when written back: a comma splits the entry in
  // two, and a quote ends the text early.
  for (const std::string& name : names)
    if (name.empty() || name.find_first_of("\t\r\n\",=") != std::string::npos)
      return core::fail("mod {}: invalid car name {}", core::quote(mod), core::quote(name));
  return {};
}

// The definitions of a district in text order: "*" selects those that list car names.
Result<std::vector<ClusterLine*>> select_clusters(std::vector<ClusterLine>& clusters, const std::string& mod,
                                                  const std::string& district) {
  // The pointers stay valid because the clusters vector does not grow or shrink while patches are
  // applied.
  std::vector<ClusterLine*> selected;
  for (ClusterLine& line : clusters)
    if (district == "*" ? line.lists_cars : core::equals_ignoring_ascii_case(line.name, district)) selected.push_back(&line);
  if (selected.empty()) return core::fail("mod {}: no traffic district {}", core::quote(mod), core::quote(district));
  return selected;
}

Result<void> apply_patch(std::vector<ClusterLine>& clusters, const std::string& mod, const GridPatch& patch) {
  for (const auto& [district, names] : patch.remove) {
    BRENVIK_CHECK(check_car_names(mod, names));
    for (ClusterLine* line : BRENVIK_TRY(select_clusters(clusters, mod, district))) {
      const std::size_t before = line->entries.size();
      std::erase_if(line->entries, [&](const std::string& entry) { return !keep_grid_entry(names, entry); });
      // Set when something was really removed, so that an untouched definition is not rebuilt.
      if (line->entries.size() < before) line->changed = true;
    }
  }
  // Additions follow removals, so one patch can swap a car for another. Names are appended without
  // a check for duplicates: a car already listed is then listed twice.
  for (const auto& [district, names] : patch.add) {
    BRENVIK_CHECK(check_car_names(mod, names));
    for (ClusterLine* line : BRENVIK_TRY(select_clusters(clusters, mod, district))) {
      for (const std::string& name : names) {
        std::string entry = name;
        for (char& c : entry) c = core::ascii_upper(c);
        line->entries.push_back(std::move(entry));
      }
      if (!names.empty()) line->changed = true;
    }
  }
  return {};
}

}  // namespace

Result<std::string> patch_cargrid(std::span<const std::uint8_t> grid, std::span<const TablePatchText> patches) {
  const std::string text = core::decode_utf8_lossy(grid);
  std::vector<ClusterLine> clusters = BRENVIK_TRY(find_clusters(text));
  for (const TablePatchText& patch : patches) {
    const GridPatch parsed = BRENVIK_TRY_CTX(parse_grid_patch(patch.text), fmt::format("mod {}", core::quote(patch.mod_id)));
    BRENVIK_CHECK(apply_patch(clusters, patch.mod_id, parsed));
  }
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const ClusterLine& line : clusters) {
    if (!line.changed) continue;
    // Copies the text between the last rebuilt definition and this one. In "1, A = VAN" with its
    // quotes at the start of the text, start is 1 and end is 11; adding BUS writes the prefix "1,
    // A =" and then " VAN,BUS", and copying resumes at 11 with the closing quote.
    out.append(text, copied, line.start - copied);
    out += line.prefix;
    for (std::size_t i = 0; i < line.entries.size(); ++i) {
      if (i != 0) out += ',';
      out += line.entries[i];
    }
    copied = line.end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// Tells whether a named district exists, ignoring ASCII case. "*" is accepted without reading the
// grid, and a grid with an unterminated quote yields false instead of an error.
bool cargrid_has_district(std::span<const std::uint8_t> grid, std::string_view district) {
  if (district == "*") return true;
  const auto clusters = find_clusters(core::decode_utf8_lossy(grid));
  return clusters && std::any_of(clusters->begin(), clusters->end(), [&](const ClusterLine& line) {
           return core::equals_ignoring_ascii_case(line.name, district);
         });
}

}  // namespace brenvik::mods
