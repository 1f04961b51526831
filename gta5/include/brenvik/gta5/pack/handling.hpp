#pragma once
// GTA V handling data (vehicles.meta and handling.meta) converted into the game's handling
// values, and the lines of a car's vehicle.ron that carry them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "brenvik/gta5/pack/build_log.hpp"
#include "brenvik/gta5/pack/handling_csv.hpp"

namespace brenvik::gta5 {

struct MetaScalar {
  std::optional<double> value;
};
struct MetaVector {
  std::optional<double> x, y, z;
};
using MetaValue = std::variant<MetaScalar, MetaVector>;

// Field name, exactly as the element is named in the file (fMass), to its value.
using GtaHandling = std::unordered_map<std::string, MetaValue>;

struct GtaHandlingData {
  std::vector<std::string> messages;  // one per data file that could not be read or parsed
  std::unordered_map<std::string, std::string> models;  // model name (lower case) to handling id (upper case)
  std::unordered_map<std::string, GtaHandling> items;   // handling name (upper case) to its fields
};

// The game car ids that always keep their own handling.
bool keeps_handling(std::string_view car_id);

GtaHandlingData read_handling_meta(const std::filesystem::path& pack_root,
                                   const std::optional<std::filesystem::path>& data_folder);

// The file as text (lossy UTF-8, without a leading byte order mark), or nothing after adding
// "handling: {path}: {error}" to `messages`.
std::optional<std::string> read_meta_file(const std::filesystem::path& path, std::vector<std::string>& messages);

// One line of vehicle.ron: the field and its value text.
struct HandlingPair {
  std::string key;
  std::string value;
  bool operator==(const HandlingPair&) const = default;
};

// The pairs converted from the model's handling item; nothing when it has none.
std::optional<std::vector<HandlingPair>> gta_handling_lines(const GtaHandlingData& data, std::string_view model);

// The car's handling lines ("mass: 1500"): GTA V's values when wanted (never for the kept
// ids), then the own table's row over them.
std::vector<std::string> car_handling_lines(const GtaHandlingData& data, const HandlingTable& table,
                                            std::string_view model, std::string_view car_id, bool want_gta,
                                            BuildLog& log);

// Number texts of vehicle.ron: the shortest plain decimal text of the value (1500, 1.43, 0.7).
std::string handling_number_text(double value);
// Rounded to an integer, halves to even.
double round_whole(double value);
// Rounded to `decimals` places, halves to even, then the nearest double of that decimal.
double round_decimals(double value, int decimals);

// A decimal number: optional sign, digits, optional fraction and exponent (no inf or nan).
std::optional<double> parse_decimal(std::string_view text);

}  // namespace brenvik::gta5
