#pragma once
// Where the car pack build finds the game disc: BRENVIK_ISO when it is set, else the `iso_path`
// of settings.ron, read through a record of that one field.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::core::ron {
class Parser;
}

namespace brenvik::modmanager {

// The part of settings.ron the disc search reads: `Iso(iso_path: Some("…"))` or the same record
// without its name; every other field is read over.
struct Iso {
  std::optional<std::string> iso_path;
};

core::Result<void> read(core::ron::Parser& p, Iso& out);
// A whole settings text as `Iso`: a second `iso_path`, another record name or anything but
// white space and comments after the record is an error.
core::Result<Iso> parse_iso(std::string_view text);

// The disc image path for a build: BRENVIK_ISO's value as set (even when empty, its bytes
// unchanged, settings.ron then not read), else the home-expanded `iso_path` of the settings at
// `settings_path` (or its example file). None when there is no such path or nothing exists there.
std::optional<std::filesystem::path> find_disc_image(const std::filesystem::path& settings_path);

}  // namespace brenvik::modmanager
