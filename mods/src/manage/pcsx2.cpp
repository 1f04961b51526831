/*
 * Locates the folders where PCSX2 looks for replacement textures. The places that can hold PCSX2
 * data are derived from the home, config and documents folders, and those that contain the
 * replacements subfolder are reported once each. A separate helper starts from a folder the caller
 * already has and descends to the replacements folder within it.
 */
#include "brenvik/mods/manage/pcsx2.hpp"

#include "brenvik/core/platform.hpp"

namespace fs = std::filesystem;

namespace brenvik::mods {
namespace {

constexpr const char* kReplacementsBelowData = "textures/TKLM-50826/replacements";
constexpr const char* kReplacementsBelowTextures = "TKLM-50826/replacements";
constexpr const char* kReplacements = "replacements";
constexpr const char* kFlatpakConfig = ".var/app/net.pcsx2.PCSX2/config/PCSX2";

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

// Both resolve to one canonical path, or neither resolves.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec_a, ec_b;
  const fs::path real_a = fs::canonical(a, ec_a);
  const fs::path real_b = fs::canonical(b, ec_b);
  if (ec_a || ec_b) return ec_a && ec_b;
  return real_a == real_b;
}

}  // namespace

std::vector<fs::path> pcsx2_data_folders() {
  std::vector<fs::path> bases;
  if (const auto home = core::home_dir()) {
    bases.push_back(*home / kFlatpakConfig);
    bases.push_back(*home / "Documents/PCSX2");
  }
  if (const auto config = core::config_home()) bases.push_back(*config / "PCSX2");
  if (const auto documents = core::documents_dir()) bases.push_back(*documents / "PCSX2");
  return bases;
}

std::vector<fs::path> find_pcsx2_replacements() {
  std::vector<fs::path> kept;
  for (const fs::path& base : pcsx2_data_folders()) {
    fs::path candidate = base / kReplacementsBelowData;
    if (!is_folder(candidate)) continue;
    // Bases can overlap, for example when the documents folder is the home folder's Documents or
    // one is a link to the other, so the first spelling found is kept.
    if (std::ranges::any_of(kept, [&](const fs::path& earlier) { return same_folder(candidate, earlier); })) continue;
    kept.push_back(std::move(candidate));
  }
  return kept;
}

fs::path link_pcsx2_replacements(const fs::path& dir) {
  // The longer path is tried first; with neither present, dir comes back unchanged, existing or
  // not.
  for (const char* below : {kReplacementsBelowTextures, kReplacements})
    if (fs::path inside = dir / below; is_folder(inside)) return inside;
  return dir;
}

}  // namespace brenvik::mods
