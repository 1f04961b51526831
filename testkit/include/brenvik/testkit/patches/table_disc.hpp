#pragma once
// A small extracted disc folder whose EE archive holds the given files (archive paths with '/'
// or '\'), for tests that read tables through the asset file system.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace brenvik::testkit::patches {

using ArchiveFiles = std::vector<std::pair<std::string, std::string>>;

void write_table_disc(const std::filesystem::path& folder, const ArchiveFiles& ee_files);

}  // namespace brenvik::testkit::patches
