/*
 * Renders a mod's manifest as RON text and writes such text to mod.ron in a folder of its own,
 * creating missing directories. The two steps are separate, so malformed text can be written as
 * well.
 */
#include "brenvik/testkit/mods/mod_folder.hpp"

#include <fstream>
#include <stdexcept>

#include "brenvik/core/ron/writer.hpp"

namespace brenvik::testkit {

std::string mod_ron_text(const ModRon& mod) {
  using core::ron::quote_string;
  std::string text = mod.record_name ? "Manifest(\n" : "(\n";
  text += "    id: " + quote_string(mod.id) + ",\n";
  text += "    name: " + quote_string(mod.name) + ",\n";
  text += "    version: " + quote_string(mod.version) + ",\n";
  text += "    api_version: " + quote_string(mod.api_version) + ",\n";
  // Extra lines go in verbatim, unquoted, with the comma added here.
  for (const auto& line : mod.extra) text += "    " + line + ",\n";
  text += ")\n";
  return text;
}

std::filesystem::path write_mod_folder(const std::filesystem::path& mods_dir, std::string_view folder,
                                       std::string_view mod_ron) {
  const auto dir = mods_dir / folder;
  std::filesystem::create_directories(dir);
  // Binary mode keeps the text byte for byte; an existing file is replaced.
  std::ofstream out(dir / "mod.ron", std::ios::binary);
  out.write(mod_ron.data(), static_cast<std::streamsize>(mod_ron.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / "mod.ron").string());
  return dir;
}

}  // namespace brenvik::testkit
