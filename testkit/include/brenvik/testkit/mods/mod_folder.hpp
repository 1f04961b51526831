#pragma once
// Writers of mod folders for tests: a `mod.ron` text from its keys, and a folder in a mods
// folder holding it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::testkit {

struct ModRon {
  std::string id;
  std::string name = "Test mod";
  std::string version = "1.0.0";
  std::string api_version = "0.60.0";
  // Further keys as they stand in the file, each "key: value", written after the four above.
  std::vector<std::string> extra;
  bool record_name = true;  // write `Manifest` in front of the parenthesis
};

// The manifest text, one key a line, with LF line ends.
std::string mod_ron_text(const ModRon& mod);

// Writes `<mods_dir>/<folder>/mod.ron` (creating the folders) and returns the mod folder.
std::filesystem::path write_mod_folder(const std::filesystem::path& mods_dir, std::string_view folder,
                                       std::string_view mod_ron);

}  // namespace brenvik::testkit
