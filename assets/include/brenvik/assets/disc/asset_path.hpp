#pragma once
// The key of every asset path inside the disc's archives and the mod folders laid over them.

#include <string>
#include <string_view>

namespace brenvik::assets {

// Leading '/' and '\' removed, every other '\' turned into '/', ASCII upper case folded to lower
// case. Nothing else changes: no "." or ".." resolution, no collapsing of doubled separators.
std::string normalise_asset_path(std::string_view path);

}  // namespace brenvik::assets
