/*
 * Applies mods' patches to a comma-separated car table and returns the new text. The bytes are
 * parsed into rows of a fixed width, each patch then changes those rows in turn, and the result is
 * written out again. One Bookkeeping runs through all patches, so that a later mod knows which
 * rows and cells earlier ones touched; it drives the conflict warnings and the wildcard removal.
 * Conflicts between mods are logged and the later mod wins, while a patch that cannot be applied
 * fails the whole call.
 */
#include "brenvik/mods/patch/cars_patch.hpp"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/mods/patch/rows.hpp"

namespace brenvik::mods {
namespace {

const core::log::Logger logger("brenvik_mods::patch");

// Position in this array is the position of the cell in a row, so the order must match the file's
// columns.
constexpr std::array<std::string_view, cars_column_count> column_names{
    "name",   "file",       "hp",    "max_rev",        "speed",   "avail",   "traction", "weight",
    "cylinders", "cooling", "engine_model", "rpm",     "cog",     "brake",   "roll",     "suspension",
    "damper", "color",      "w_color", "w_width",      "dmg_out", "dmg_in",  "reserved_cluts",
    "group",  "turning",    "kill_speed", "max_active", "clut_rgb", "END"};
constexpr std::size_t end_column = cars_column_count - 1;

// A row key as the bookkeeping holds it: trimmed and in ASCII upper case.
std::string row_key(std::string_view text) { return core::ascii_uppercase(core::trim(text)); }

// Empty fields are kept, so "a,,b" gives three fields and a trailing comma gives a last empty one.
// Quotes have no special meaning here.
std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    fields.emplace_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

struct Table {
  std::string header;
  std::vector<Row> rows;
};

Result<Table> read_table(std::string_view text) {
  if (text.empty()) return core::fail("empty table");
  Table table;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    // The header is not trimmed like the rows below, so a carriage return left on it would be
    // doubled when write_table adds its own line end.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      table.header = std::string(line);
      first = false;
      continue;
    }
    line = core::trim_end(line);
    if (line.empty()) continue;
    Row row = split_fields(line);
    // Later code indexes rows by column without a bounds check and relies on this width.
    if (row.size() != cars_column_count) return core::fail("row with {} fields", row.size());
    table.rows.push_back(std::move(row));
  }
  return table;
}

// Lines end in CRLF whatever the input used, and blank lines dropped by read_table do not come
// back.
std::string write_table(const Table& table) {
  std::string out = table.header + "\r\n";
  for (const Row& row : table.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) out += ',';
      out += row[i];
    }
    out += "\r\n";
  }
  return out;
}

// What the patches of one table read have done so far.
struct Bookkeeping {
  // Filled by both apply_set and apply_add, and read by the "*" removal to decide which rows stay.
  std::set<std::string> replaced_rows;                            // trimmed, upper case
  std::map<std::string, std::string> added_rows;                  // row key -> adding mod
  std::map<std::pair<std::string, std::size_t>, std::string> cell_owners;  // (key as written, upper; column) -> mod
};

void apply_remove(Table& table, Bookkeeping& book, const std::string& mod, const std::vector<std::string>& remove) {
  for (const std::string& key : remove) {
    if (core::trim(key) == "*") {
      const std::size_t before = table.rows.size();
      // Spares rows that earlier patches set or added. A patch's own sets and adds run after its
      // removals, so they do not protect a row here: a mod that removes "*" and then sets a row
      // nobody had touched fails with "no row".
      std::erase_if(table.rows, [&](const Row& row) { return !row_name_in_set(book.replaced_rows, row); });
      logger.info("cars.csv: mod {} removes the {} rows no mod replaced", core::quote(mod),
                  before - table.rows.size());
      continue;
    }
    const auto found = find_row_by_name(table.rows, key);
    // A missing row is no more than a warning here, since the wanted outcome already holds;
    // apply_set treats it as an error.
    if (!found) {
      logger.warn("cars.csv: mod {} removes row {}, which is not there", core::quote(mod), core::quote(key));
      continue;
    }
    if (const auto added = book.added_rows.find(row_key(key)); added != book.added_rows.end())
      logger.warn("cars.csv: mod {} removes row {} added by mod {}", core::quote(mod), key, core::quote(added->second));
    table.rows.erase(table.rows.begin() + static_cast<std::ptrdiff_t>(*found));
  }
}

Result<void> apply_set(Table& table, Bookkeeping& book, const std::string& mod,
                       const std::map<std::string, ColumnMap>& set) {
  for (const auto& [key, columns] : set) {
    const auto found = find_row_by_name(table.rows, key);
    if (!found) return core::fail("mod {}: no row {}", core::quote(mod), core::quote(key));
    for (const auto& [column, value] : columns) {
      const std::size_t index =
          BRENVIK_TRY_CTX(cars_column_index(column), fmt::format("mod {}, row {}", core::quote(mod), key));
      // The previous owner has to be read before the insert below overwrites it, or the warning
      // would name the current mod.
      auto owner = book.cell_owners.find({core::ascii_uppercase(key), index});
      if (owner != book.cell_owners.end())
        logger.warn("cars.csv {}.{}: mod {} overrides mod {}", key, column, core::quote(mod), core::quote(owner->second));
      table.rows[*found][index] = BRENVIK_TRY(format_cell(mod, value));
      book.cell_owners.insert_or_assign({core::ascii_uppercase(key), index}, mod);
    }
    // Marked once per row and outside the column loop, so a row named with no columns counts as
    // replaced too.
    book.replaced_rows.insert(row_key(key));
  }
  return {};
}

// Builds each new row as a copy of an existing one, with the key and the listed columns replaced.
// The row to copy is looked up in the current table, so it may be one added earlier, even by the
// same patch, but not one already removed.
Result<void> apply_add(Table& table, Bookkeeping& book, const std::string& mod, const std::vector<NewRow>& add) {
  for (const NewRow& entry : add) {
    const std::string key = row_key(entry.file);
    if (key.empty() || key.find_first_of(",\r\n") != std::string::npos)
      return core::fail("mod {}: invalid file {}", core::quote(mod), core::quote(key));
    const std::size_t like = BRENVIK_TRY(no_row_to_copy(find_row_by_name(table.rows, entry.like), entry.like, mod));
    // A copy, not a reference: the source row must stay as it is, and push_back below may move the
    // rows in memory.
    Row row = table.rows[like];
    row[cars_file_column] = key;
    for (const auto& [column, value] : entry.set) {
      std::string text = BRENVIK_TRY(format_cell(mod, value));
      const std::size_t index =
          BRENVIK_TRY_CTX(cars_column_index(column), fmt::format("mod {}, row {}", core::quote(mod), key));
      row[index] = std::move(text);
    }
    if (const auto existing = find_row_by_name(table.rows, key)) {
      if (const auto added = book.added_rows.find(key); added != book.added_rows.end())
        logger.warn("cars.csv: mod {} replaces row {} added by mod {}", core::quote(mod), key, core::quote(added->second));
      else
        logger.warn("cars.csv: mod {} replaces the original row {}", core::quote(mod), key);
      // A replaced row keeps its place in the table; a new one goes to the end.
      table.rows[*existing] = std::move(row);
    } else {
      table.rows.push_back(std::move(row));
    }
    book.replaced_rows.insert(key);
    book.added_rows.insert_or_assign(key, mod);
  }
  return {};
}

}  // namespace

// Matches names without regard to ASCII case. The row key and the closing END column are refused,
// so a patch can neither rename a row through a set nor overwrite the end marker.
Result<std::size_t> cars_column_index(std::string_view name) {
  std::optional<std::size_t> match;
  for (std::size_t i = 0; i < column_names.size() && !match; ++i)
    if (core::equals_ignoring_ascii_case(name, column_names[i])) match = i;
  if (match == cars_file_column) return core::fail("column \"file\" is the row key and cannot be set");
  if (!match || *match == end_column) {
    std::string settable;
    for (std::size_t i = cars_file_column + 1; i < end_column; ++i) {
      if (!settable.empty()) settable += ", ";
      settable += column_names[i];
    }
    return core::fail("unknown column {} (one of: {})", core::quote(name), settable);
  }
  return *match;
}

Result<std::string> format_cell(std::string_view mod_id, const Cell& cell) {
  std::string text;
  if (const auto* integer = std::get_if<std::int64_t>(&cell.value))
    text = fmt::format("{}", *integer);
  else if (const auto* number = std::get_if<double>(&cell.value))
    text = core::format_float(*number, core::FloatForm::display);
  else
    text = std::get<std::string>(cell.value);
  // Cells are written without quoting, so a text such as "1,5" would become two fields and shift
  // the columns after it.
  if (text.find_first_of(",\n\r") != std::string::npos)
    return core::fail("mod {}: value {} contains a comma or line break", core::quote(mod_id), core::quote(text));
  return text;
}

// Patches apply in the order given, each seeing the result of those before it: a row added by the
// first mod can be set, copied or removed by the second. Within one patch the order is remove,
// set, add. Any error discards the table, so no half-patched text is returned.
Result<std::string> patch_cars_csv(std::span<const std::uint8_t> bytes, std::span<const TablePatchText> patches) {
  Table table = BRENVIK_TRY(read_table(core::decode_utf8_lossy(bytes)));
  Bookkeeping book;
  for (const TablePatchText& patch : patches) {
    const CarsPatch parsed = BRENVIK_TRY_CTX(parse_cars_patch(patch.text), fmt::format("mod {}", core::quote(patch.mod_id)));
    apply_remove(table, book, patch.mod_id, parsed.remove);
    BRENVIK_CHECK(apply_set(table, book, patch.mod_id, parsed.set));
    BRENVIK_CHECK(apply_add(table, book, patch.mod_id, parsed.add));
  }
  return write_table(table);
}

}  // namespace brenvik::mods
