// The number texts and number grammar of the handling data.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brenvik/core/text.hpp"
#include "brenvik/gta5/pack/handling.hpp"

namespace brenvik::gta5 {

std::string handling_number_text(double value) { return core::format_float(value, core::FloatForm::display); }

// Follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5 gives 4.
double round_whole(double value) { return std::nearbyint(value); }

double round_decimals(double value, int decimals) {
  // Infinity and NaN have no decimals to round and are returned unchanged.
  if (!std::isfinite(value)) return value;
  // printf rounds the exact binary value, an exact tie to the even digit.
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  // The first call only measures the text; the extra character is for the terminating null. 0.125
  // at two decimals is an exact tie and gives 0.12.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return std::strtod(text.c_str(), nullptr);
}

// The grammar is checked before parse_f64 is called, so words such as "inf" or "nan", hexadecimal
// and surrounding spaces are refused. "5.", ".5" and "1e3" pass; "." and "1e" do not.
std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const auto value = core::parse_f64(text);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace brenvik::gta5
