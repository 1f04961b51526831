#pragma once
// The discs that make-sample-disc writes, for tests and benchmarks that run on a whole city.

#include <filesystem>
#include <string>
#include <vector>

#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/core/error.hpp"

namespace brenvik::testkit {

// Runs `tool` (the make-sample-disc the build names) to write the image `iso` with `options`.
core::Result<void> write_sample_disc(const std::filesystem::path& tool, const std::filesystem::path& iso,
                                     const std::vector<std::string>& options = {});

// The asset file system of the disc image or extracted folder at `path`, without mods.
core::Result<assets::AssetFs> open_disc_fs(const std::filesystem::path& path);

// The sample disc written to `iso` by `tool`, then opened as open_disc_fs opens it.
core::Result<assets::AssetFs> written_disc_fs(const std::filesystem::path& tool, const std::filesystem::path& iso);

}  // namespace brenvik::testkit
