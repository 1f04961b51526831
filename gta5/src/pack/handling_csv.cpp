/*
 * Parses a CSV table of handling values into rows keyed by car id, which car_handling_lines later
 * lays over the converted game values. The first record names the columns, in any order, and the
 * others are read against it. Numbers pass through parse_decimal and handling_number_text, so they
 * are written in the same form as converted ones. A bad header, drive word or number fails the
 * whole parse, and no partial table is returned.
 */
#include "brenvik/gta5/pack/handling_csv.hpp"

#include <algorithm>
#include <array>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/gta5/pack/handling.hpp"
#include "unicode_case.hpp"

namespace brenvik::gta5 {

using core::fail;
using core::Result;

namespace {

// Header cells are lower-cased before the comparison, so names here must be lower case. Any column
// other than id, car and drive is read as a number, and its name becomes the key written to the
// car file.
constexpr std::array<std::string_view, 14> kColumns = {"id",       "car",   "mass",       "power",  "top_speed",
                                                       "drive",    "max_rev", "brakes",   "steering", "suspension",
                                                       "damper",   "grip",  "cog",        "damage"};

bool known_column(std::string_view name) {
  return std::find(kColumns.begin(), kColumns.end(), name) != kColumns.end();
}

// Trimmed of white space, then of every leading and trailing '"'.
std::string cell_text(std::string_view cell) {
  cell = core::trim(cell);
  while (!cell.empty() && cell.front() == '"') cell.remove_prefix(1);
  while (!cell.empty() && cell.back() == '"') cell.remove_suffix(1);
  return std::string(cell);
}

// Every comma separates, even between quotes, since quotes are only stripped from the ends of a
// cell. "a," gives two cells, the second one empty.
std::vector<std::string> split_cells(std::string_view record) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const auto comma = record.find(',', start);
    cells.push_back(cell_text(record.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return cells;
}

// The records: lines that are neither blank nor comments, in order.
std::vector<std::string_view> records_of(std::string_view text) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Files with Windows line ends leave a carriage return here.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto content = core::trim(line);
    if (!content.empty() && content.front() != '#') records.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return records;
}

// Gives the same three words as the conversion from GTA data, whatever the case of the cell.
std::optional<const char*> drive_word(std::string_view cell) {
  const std::string word = unicode_lowercase(cell);
  if (word == "a" || word == "all") return "All";
  if (word == "f" || word == "front") return "Front";
  if (word == "r" || word == "rear") return "Rear";
  return std::nullopt;
}

}  // namespace

Result<HandlingTable> parse_handling_csv(std::string_view input, const std::filesystem::path& path) {
  const std::string shown = path.string();
  // The file reader refuses invalid UTF-8; text from elsewhere is decoded lossily first.
  const std::string lossy = core::is_valid_utf8(input) ? std::string() : core::decode_utf8_lossy(input);
  // An empty lossy text means that the input was valid and is used directly. The records point
  // into one of the two, so both must live until the end of the parse.
  const std::string_view text = lossy.empty() ? input : std::string_view(lossy);
  const auto records = records_of(text);
  HandlingTable table;
  // A text with only blank lines and comments is an empty table, not an error.
  if (records.empty()) return table;

  std::vector<std::string> columns;
  for (auto& cell : split_cells(records[0])) columns.push_back(unicode_lowercase(cell));
  std::vector<std::string> unknown;
  for (const auto& c : columns)
    if (!known_column(c)) unknown.push_back(core::quote(c));
  // Both header faults share one message; when only the id is missing, the list is shown as "[]".
  if (!unknown.empty() || std::find(columns.begin(), columns.end(), "id") == columns.end()) {
    std::string list = "[";
    for (std::size_t i = 0; i < unknown.size(); ++i) list += (i ? ", " : "") + unknown[i];
    list += "]";
    return fail("{}: unknown columns {} (known: {}; id is required)", shown, list, kHandlingCsvColumns);
  }

  for (std::size_t r = 1; r < records.size(); ++r) {
    // Counts records, with the header as 1; blank lines and comments are not included.
    const std::size_t number = r + 1;
    const auto cells = split_cells(records[r]);
    std::string id;
    HandlingCsvRow row;
    // A short record leaves its last columns unset, and cells beyond the header are ignored.
    const std::size_t filled = std::min(cells.size(), columns.size());
    for (std::size_t c = 0; c < filled; ++c) {
      const std::string& column = columns[c];
      const std::string& cell = cells[c];
      if (column == "id") {
        id = unicode_lowercase(cell);
      } else if (column == "car" || cell.empty()) {
        // An empty cell adds no pair, so the converted game value for that column stays in force.
        continue;
      } else if (column == "drive") {
        const auto word = drive_word(cell);
        if (!word) return fail("{}:{}: drive {} (F, R or A)", shown, number, core::quote(cell));
        row.emplace_back(column, *word);
      } else {
        const auto value = parse_decimal(cell);
        if (!value) {
          auto error = core::Error("invalid float literal");
          error.context(fmt::format("{}:{}: {} {} is not a number", shown, number, column, core::quote(cell)));
          return std::unexpected(std::move(error));
        }
        row.emplace_back(column, handling_number_text(*value));
      }
    }
    // Checked after the cells, so a bad number fails the parse even in a record that has no id.
    if (id.empty()) continue;
    // A repeated id replaces the earlier row whole; cells left empty in the later row are not
    // filled from it.
    table.insert_or_assign(std::move(id), std::move(row));
  }
  return table;
}

Result<HandlingTable> read_handling_csv(const std::filesystem::path& path) {
  const auto bytes = BRENVIK_TRY(core::read_file(path));
  // Only a view of the bytes; the table holds its own strings, so nothing refers to them after the
  // return.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!core::is_valid_utf8(text)) {
    auto error = core::Error("stream did not contain valid UTF-8");
    error.context(path.string());
    return std::unexpected(std::move(error));
  }
  return parse_handling_csv(text, path);
}

}  // namespace brenvik::gta5
