#pragma once
// The key of every asset path inside the disc's archives and the mod folders laid over them.

#include <string>
#include <string_view>

namespace brenvik::assets {

// Leading '/' and '\' removed, every other '\' turned into '/', ASCII upper case folded to lower
// case. Nothing else changes: no "." or ".." resolution, no collapsing of doubled separators.
std::string normalise_asset_path(std::string_view path);

// ASCII-only case folding and comparison, as the disc's names are compared.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace brenvik::assets
