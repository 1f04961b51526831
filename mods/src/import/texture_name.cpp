/*
 * Reads the numbers out of a replacement texture's file name. The name is cut to its last path
 * component, its extension is checked, and the stem is split at dashes into two or three
 * hexadecimal fields. A name that breaks any of these rules yields nullopt, which is how callers
 * tell textures from other files.
 */
#include "brenvik/mods/import/texture_name.hpp"

#include <vector>

#include "brenvik/core/text.hpp"

namespace brenvik::mods {
namespace {

// An optional '+', then one or more hexadecimal digits, without overflow.
std::optional<std::uint64_t> hex_field(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : field) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // The shift would push out the top four bits, so they must be zero. Sixteen digits always fit,
    // and leading zeros may make a field longer.
    if (value >> 60 != 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<TextureNameParts> split_texture_name(std::string_view name) {
  if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (!core::is_valid_utf8(name)) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!core::equals_ignoring_ascii_case(extension, "dds") && !core::equals_ignoring_ascii_case(extension, "png"))
    return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view stem = name.substr(0, dot);
  for (;;) {
    const auto dash = stem.find('-');
    // Empty fields are kept, so "1a--2b" has three fields and fails in hex_field. After the last
    // dash, substr with npos takes the rest.
    fields.push_back(stem.substr(0, dash));
    if (dash == std::string_view::npos) break;
    stem.remove_prefix(dash + 1);
  }
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
  std::vector<std::uint64_t> values;
  for (const std::string_view field : fields) {
    const auto value = hex_field(field);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  // A missing middle field reads as 0: "1a-2b.png" gives {0x1a, 0, 0x2b}, the same as
  // "1a-0-2b.png".
  if (values.size() == 2) return TextureNameParts{values[0], 0, values[1]};
  return TextureNameParts{values[0], values[1], values[2]};
}

std::optional<TextureNameParts> split_texture_name(const std::filesystem::path& path) {
  return split_texture_name(std::string_view(path.filename().native()));
}

}  // namespace brenvik::mods
