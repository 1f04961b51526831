#include "brenvik/assets/disc/asset_path.hpp"

#include <algorithm>

namespace brenvik::assets {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string normalise_asset_path(std::string_view path) {
  const auto start = path.find_first_not_of("/\\");
  if (start == std::string_view::npos) return {};
  std::string key(path.substr(start));
  for (char& c : key) c = c == '\\' ? '/' : lower(c);
  return key;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace brenvik::assets
