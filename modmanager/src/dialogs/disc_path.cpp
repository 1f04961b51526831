#include "brenvik/modmanager/dialogs/disc_path.hpp"

#include <cstdlib>
#include <system_error>

#include "brenvik/assets/disc/locate.hpp"
#include "brenvik/core/ron/read.hpp"
#include "brenvik/mods/lib/settings.hpp"

namespace brenvik::modmanager {

core::Result<void> read(core::ron::Parser& p, Iso& out) {
  return core::ron::read_record(p, "Iso", {core::ron::field("iso_path", out.iso_path)},
                                core::ron::UnknownFields::skip);
}

core::Result<Iso> parse_iso(std::string_view text) { return core::ron::parse<Iso>(text); }

namespace {

// The configured path before the existence test.
std::optional<std::filesystem::path> configured_disc_image(const std::filesystem::path& settings_path) {
  // The environment's bytes as they are: a path need not be valid text.
  if (const char* env = std::getenv("BRENVIK_ISO")) return std::filesystem::path(env);
  auto text = mods::read_settings_file(settings_path);
  if (!text || !*text) return std::nullopt;
  auto iso = parse_iso(**text);
  // An empty text names no file; expanded it would be the program's own folder.
  if (!iso || !iso->iso_path || iso->iso_path->empty()) return std::nullopt;
  std::filesystem::path expanded = assets::expand_home_dir(*iso->iso_path);
  if (expanded.empty()) return std::nullopt;
  return expanded;
}

}  // namespace

std::optional<std::filesystem::path> find_disc_image(const std::filesystem::path& settings_path) {
  auto path = configured_disc_image(settings_path);
  if (!path || path->empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) return std::nullopt;
  return path;
}

}  // namespace brenvik::modmanager
