#pragma once
// The last step of the car pack build: the build folder moved into the mod folder's place.

#include <filesystem>

#include "brenvik/core/error.hpp"

namespace brenvik::gta5 {

// The old mod is set aside first and removed only once the new one stands; when the new one
// cannot be moved in, the old one goes back, so a failed swap keeps the previous mod.
core::Result<void> swap_into_place(const std::filesystem::path& build, const std::filesystem::path& mod,
                                   const std::filesystem::path& aside);

}  // namespace brenvik::gta5
