/*
 * Gives differently written paths one key: "\Data\Car.BIN" and "data/car.bin" both become
 * "data/car.bin", and a path of slashes alone becomes empty.
 */
#include "brenvik/assets/disc/asset_path.hpp"

#include "brenvik/core/text.hpp"

namespace brenvik::assets {

std::string normalise_asset_path(std::string_view path) {
  const auto start = path.find_first_not_of("/\\");
  if (start == std::string_view::npos) return {};
  std::string key(path.substr(start));
  for (char& c : key) c = c == '\\' ? '/' : core::ascii_lower(c);
  return key;
}

}  // namespace brenvik::assets
