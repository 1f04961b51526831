/*
 * Turns the bytes of cars.csv into typed rows, and separately turns a row's paint text into a bit
 * code. The header line is only checked for FILENAME, and columns are then found by position, not
 * by title. Every line that is not blank must split into the expected number of fields and end in
 * END before parse_row looks at it. The first bad line or number fails the whole table.
 */
#include "brenvik/assets/cars_csv/car_table.hpp"

#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

using core::Result;

// Splits at every comma, with no quoting, and keeps empty fields: "a,,b" gives three fields and an
// empty line gives one. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const auto comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// Indexes columns up to 27 without a check of its own, so the caller must have checked the field
// count first.
Result<CarRow> parse_row(std::span<const std::string_view> f, std::size_t line) {
  const auto traction = core::trim(f[6]);
  if (traction.size() != 1 || (traction[0] != 'A' && traction[0] != 'F' && traction[0] != 'R'))
    return core::fail("cars.csv line {}: traction {}", line, core::quote(traction));

  const auto text = [&](std::size_t column) { return std::string(core::trim(f[column])); };
  const auto number = [&](std::size_t column) { return cars_csv_number(f, line, column); };
  // Whole numbers go through the float parser too, so those beyond 16,777,216 may already be
  // rounded before the cast.
  const auto integer = [&](std::size_t column) -> Result<std::int32_t> {
    return core::saturate_cast<std::int32_t>(BRENVIK_TRY(number(column)));
  };
  CarRow row;
  row.name = text(0);
  row.file = text(1);
  row.hp = BRENVIK_TRY(number(2));
  row.max_rev = BRENVIK_TRY(number(3));
  row.speed = BRENVIK_TRY(number(4));
  row.avail = text(5);
  row.traction = traction[0];
  row.weight = BRENVIK_TRY(number(7));
  row.cylinders = BRENVIK_TRY(integer(8));
  row.cooling = text(9);
  row.engine_model = BRENVIK_TRY(integer(10));
  row.rpm = BRENVIK_TRY(number(11));
  row.cog = BRENVIK_TRY(number(12));
  row.brake = BRENVIK_TRY(number(13));
  row.roll = BRENVIK_TRY(number(14));
  row.suspension = BRENVIK_TRY(number(15));
  row.damper = BRENVIK_TRY(number(16));
  row.color = BRENVIK_TRY(integer(17));
  row.w_color = BRENVIK_TRY(integer(18));
  row.w_width = BRENVIK_TRY(number(19));
  row.dmg_out = BRENVIK_TRY(number(20));
  row.dmg_in = BRENVIK_TRY(number(21));
  row.reserved_cluts = BRENVIK_TRY(integer(22));
  row.group = text(23);
  row.turning = BRENVIK_TRY(number(24));
  row.kill_speed = BRENVIK_TRY(number(25));
  row.max_active = BRENVIK_TRY(integer(26));
  row.clut_rgb = text(27);
  return row;
}

}  // namespace

// The column in the error message counts from 0, as in parse_row, whereas lines count from 1.
Result<float> cars_csv_number(std::span<const std::string_view> fields, std::size_t line_number, std::size_t column) {
  const auto field = fields[column];
  auto value = core::parse_f32(core::trim(field));
  if (!value) {
    value.error().context(fmt::format("cars.csv line {} column {}: {}", line_number, column, core::quote(field)));
    return std::unexpected(std::move(value).error());
  }
  return *value;
}

Result<CarTable> parse_cars_csv(std::span<const std::uint8_t> bytes) {
  const std::string text = core::decode_utf8_lossy(bytes);
  if (text.empty()) return core::fail("cars.csv: empty");
  const auto header_end = text.find('\n');
  std::string_view header = std::string_view(text).substr(0, header_end);
  if (header.ends_with('\r')) header.remove_suffix(1);
  if (header.find("FILENAME") == std::string_view::npos) return core::fail("cars.csv: unexpected header");

  CarTable table;
  // A header with no line break after it is a valid table without rows.
  if (header_end == std::string::npos) return table;
  std::string_view rest = std::string_view(text).substr(header_end + 1);
  // The index also advances on blank lines, so the line numbers in errors match the file.
  for (std::size_t index = 0; !rest.empty(); ++index) {
    const auto end = rest.find('\n');
    // Trimming the end removes the '\r' of a CRLF file, which would otherwise stay attached to END
    // and fail the comparison.
    const std::string_view line = core::trim_end(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    const std::size_t line_number = index + 2;
    const auto fields = split_commas(line);
    if (fields.size() != cars_csv_fields || fields.back() != "END")
      return core::fail("cars.csv line {}: {} fields", line_number, fields.size());
    table.push_back(BRENVIK_TRY(parse_row(fields, line_number)));
  }
  return table;
}

// Each dot moves on to the next group of three bits, and letters set bits in the current group:
// "r.g" gives 4, then 2 << 3 = 16, so 20. Case is ignored, and other characters have no effect.
std::uint32_t parse_paint_code(const CarRow& row) {
  std::uint32_t code = 0;
  std::uint8_t shift = 0;  // eight bits wide, wrapping as the game's counter does
  for (char c : row.clut_rgb) {
    switch (core::ascii_lower(c)) {
      case '.': shift = static_cast<std::uint8_t>(shift + 3); break;
      // The remainder keeps the shift below 32, as a larger one would be undefined. After 11 dots
      // the shift is 33, so b sets bit 1.
      case 'b': code |= 1u << (shift % 32); break;
      case 'g': code |= 2u << (shift % 32); break;
      case 'r': code |= 4u << (shift % 32); break;
      // A d or u anywhere returns its fixed code at once and drops the bits gathered before it.
      case 'd': return 0x40000000u;
      case 'u': return 0x80000000u;
      default: break;
    }
  }
  return code;
}

}  // namespace brenvik::assets
