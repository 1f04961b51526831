/*
 * Checks parse_cars_csv, which turns the text of the car table into CarRow values, and
 * parse_paint_code, which turns a row's clut_rgb letters into bits. Rows are made by car_row,
 * altered by column index, and written out by cars_csv or row_text before being parsed again.
 * Failures are compared as whole error chains, so both the outer context and the inner cause are
 * fixed. Line numbers in messages start at 1 with the header, while column numbers start at 0.
 */
#include "brenvik/assets/cars_csv/car_table.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/world/cars.hpp"

namespace brenvik::assets {
namespace {

using namespace testkit::world;
using Chain = std::vector<std::string>;

core::Result<CarTable> parse(std::string_view text) {
  return parse_cars_csv(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string header() { return std::string(cars_csv_header) + "\n"; }
// cars_csv writes the header in front of the row, so that many characters are cut off. The "\n"
// passed here has to match the line end used by header(), or the cut would be off.
std::string row_text(const CarsCsvRow& row) { return cars_csv({row}, "\n").substr(header().size()); }

void expect_error(std::string_view text, const Chain& chain) {
  auto table = parse(text);
  ASSERT_FALSE(table) << chain.front();
  EXPECT_EQ(table.error().chain(), chain);
}

TEST(CarsCsv, ReadsEveryColumnOfARow) {
  CarsCsvRow row = car_row("Saloon", "Saloon01");
  // Integer columns are read as floats and then converted: 12.7 becomes 12 and -2.9 becomes -2,
  // cut towards zero, while NaN gives 0 and values beyond the int range stop at its ends. Padding
  // around names and the traction letter is dropped.
  const char* values[28] = {"  Saloon ", "Saloon01", "1e3", "6500.5", "160", "YES", " F ", "1200", "12.7", "WATER",
                            "-2.9", "5800", "0.4", "0.8", "0.2", "0.5", "0.3", "nan", "3e9", "0.25",
                            "1.5", "2.5", "-3e9", "Civic", "0.7", "90", "-1", " r.G.b "};
  for (std::size_t i = 0; i < 28; ++i) row[i] = values[i];
  auto table = parse(cars_csv({row}));
  ASSERT_TRUE(table) << table.error().full();
  ASSERT_EQ(table->size(), 1u);
  const CarRow& r = table->front();
  EXPECT_EQ(r.name, "Saloon");
  EXPECT_EQ(r.file, "Saloon01");
  EXPECT_EQ(r.hp, 1000.0f);
  EXPECT_EQ(r.max_rev, 6500.5f);
  EXPECT_EQ(r.speed, 160.0f);
  EXPECT_EQ(r.avail, "YES");
  EXPECT_EQ(r.traction, 'F');
  EXPECT_EQ(r.weight, 1200.0f);
  EXPECT_EQ(r.cylinders, 12);
  EXPECT_EQ(r.cooling, "WATER");
  EXPECT_EQ(r.engine_model, -2);
  EXPECT_EQ(r.rpm, 5800.0f);
  EXPECT_EQ(r.cog, 0.4f);
  EXPECT_EQ(r.brake, 0.8f);
  EXPECT_EQ(r.roll, 0.2f);
  EXPECT_EQ(r.suspension, 0.5f);
  EXPECT_EQ(r.damper, 0.3f);
  EXPECT_EQ(r.color, 0);                  // NaN
  EXPECT_EQ(r.w_color, 2147483647);       // saturated
  EXPECT_EQ(r.w_width, 0.25f);
  EXPECT_EQ(r.dmg_out, 1.5f);
  EXPECT_EQ(r.dmg_in, 2.5f);
  EXPECT_EQ(r.reserved_cluts, -2147483647 - 1);
  EXPECT_EQ(r.group, "Civic");
  EXPECT_EQ(r.turning, 0.7f);
  EXPECT_EQ(r.kill_speed, 90.0f);
  EXPECT_EQ(r.max_active, -1);
  EXPECT_EQ(r.clut_rgb, "r.G.b");
  // Each dot moves on by three bits, and r, g, b are worth 4, 2, 1: 4 + (2 << 3) + (1 << 6) = 84,
  // regardless of letter case.
  EXPECT_EQ(parse_paint_code(r), 84u);
}

TEST(CarsCsv, HeaderAndEmptyFile) {
  expect_error("", {"cars.csv: empty"});
  expect_error("\n", {"cars.csv: unexpected header"});
  std::string lower(cars_csv_header);
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  expect_error(lower + "\n", {"cars.csv: unexpected header"});
  // The header need not match column for column: a line containing FILENAME in capitals is enough,
  // and the lower-case header above fails for lack of it.
  auto only_header = parse("X,FILENAME,Y");
  ASSERT_TRUE(only_header);
  EXPECT_TRUE(only_header->empty());
  EXPECT_TRUE(parse("FILENAME\r\n"));
}

TEST(CarsCsv, RowShapeMessagesCountEveryLine) {
  const std::string row = row_text(car_row("a", "b"));  // ends with "END\n"
  // Removing "END\n" leaves 28 fields and a trailing comma, so the cases can put their own last
  // field behind it.
  const std::string body = row.substr(0, row.size() - 4);  // up to the last comma
  struct Case {
    std::string rows;
    std::string message;  // empty: parses
  };
  const Case cases[] = {
      {body + "END   \r\n", ""},
      {body + "END\t \n\n\n" + body + "END\n", ""},
      {body + " END\n", "cars.csv line 2: 29 fields"},
      {body + "end\n", "cars.csv line 2: 29 fields"},
      {body + "x,END\n", "cars.csv line 2: 30 fields"},
      {"a,b,END\n", "cars.csv line 2: 3 fields"},
      {row + "\n  \n" + body + "END,\n", "cars.csv line 5: 30 fields"},
      {"\r\n\r\n" + body, "cars.csv line 4: 29 fields"},  // the last field is empty
  };
  for (const auto& c : cases) {
    auto table = parse(header() + c.rows);
    if (c.message.empty()) {
      EXPECT_TRUE(table) << c.rows << table.error().full();
    } else {
      ASSERT_FALSE(table) << c.message;
      EXPECT_EQ(table.error().chain(), Chain{c.message});
    }
  }
}

TEST(CarsCsv, TractionAndNumberColumns) {
  struct Case {
    std::size_t column;
    std::string value;
    Chain chain;  // empty: parses
  };
  // The traction message quotes the trimmed text, so blanks show as an empty string, while the
  // column message quotes the field as it stood in the file.
  const Case cases[] = {
      {6, "a", {"cars.csv line 2: traction \"a\""}},
      {6, "FR", {"cars.csv line 2: traction \"FR\""}},
      {6, " \t", {"cars.csv line 2: traction \"\""}},
      {6, " F ", {}},
      {6, "R", {}},
      {11, "", {"cars.csv line 2 column 11: \"\"", "cannot parse float from empty string"}},
      {11, "  ", {"cars.csv line 2 column 11: \"  \"", "cannot parse float from empty string"}},
      {2, "12hp", {"cars.csv line 2 column 2: \"12hp\"", "invalid float literal"}},
      {26, "\x01", {"cars.csv line 2 column 26: \"\\u{1}\"", "invalid float literal"}},
      {17, "Infinity", {}},
      {8, "12.7", {}},
  };
  for (const auto& c : cases) {
    CarsCsvRow row = car_row("n", "f");
    row[c.column] = c.value;
    auto table = parse(header() + row_text(row));
    if (c.chain.empty()) {
      EXPECT_TRUE(table) << c.value;
    } else {
      ASSERT_FALSE(table) << c.value;
      EXPECT_EQ(table.error().chain(), c.chain);
    }
  }
  // The first failing column in column order wins; traction is checked before the numbers.
  CarsCsvRow both = car_row("n", "f");
  // Column 2 is broken as well and comes before column 6, yet the traction error is the one
  // reported.
  both[2] = "x";
  both[6] = "Q";
  expect_error(header() + row_text(both), {"cars.csv line 2: traction \"Q\""});
  both[6] = "A";
  both[3] = "y";
  expect_error(header() + row_text(both), {"cars.csv line 2 column 2: \"x\"", "invalid float literal"});
}

TEST(CarsCsv, RowsKeepFileOrderAndInvalidUtf8IsReplaced) {
  // The repeated row must stay as an entry of its own: the table is a list in file order and does
  // not merge equal names.
  std::string text = header() + row_text(car_row("first", "one")) + row_text(car_row("first", "one")) +
                     row_text(car_row("caf\xE9", "two"));
  auto table = parse(text);
  ASSERT_TRUE(table) << table.error().full();
  ASSERT_EQ(table->size(), 3u);
  EXPECT_EQ((*table)[1].file, "one");
  EXPECT_EQ((*table)[2].name, "caf\xEF\xBF\xBD");
}

TEST(PaintCode, DecodesGroupsAndWholeCodeLetters) {
  struct Case {
    std::string code;
    std::uint32_t value;
  };
  // The letters d and u stand for a whole code and replace what was gathered so far: "r.du" ends
  // at d with 0x40000000, without the bits of r. Unknown characters such as "-" add nothing and do
  // not start a new group, so "r-g" is 4 + 2 = 6.
  const Case cases[] = {
      {"r.g.b", 84},        {"RG", 6},         {"r.du", 0x40000000}, {"", 0},   {"x", 0},
      {"u", 0x80000000},    {"b.D", 0x40000000}, {"..b", 1u << 6},   {"grb", 7}, {"r-g", 6},
      {std::string(10, '.') + "r", 4u << 30},  // group 10 loses its high bits at bit 32
      {std::string(11, '.') + "g", 2u << 1},   // shift 33 wraps to 1
  };
  for (const auto& c : cases) {
    CarRow row;
    row.clut_rgb = c.code;
    EXPECT_EQ(parse_paint_code(row), c.value) << c.code;
  }
  CarRow wrap;
  wrap.clut_rgb = std::string(86, '.') + "b";  // 86 * 3 = 258: the 8-bit counter wraps to 2
  EXPECT_EQ(parse_paint_code(wrap), 1u << 2);
}

}  // namespace
}  // namespace brenvik::assets
