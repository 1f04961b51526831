/*
 * Checks and splits model references of the form name or mod:name. parse_model_reference accepts
 * both forms, and qualify_model_name builds on it but insists on the mod, giving back the full
 * mod:name text.
 */
#include "brenvik/net/server/models/model_reference.hpp"

#include <fmt/format.h>

namespace brenvik::net::server {
namespace {

bool valid_part(std::string_view part) {
  if (part.empty() || part.size() > max_reference_part_bytes) return false;
  for (const char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

core::Result<ModelReference> parse_model_reference(std::string_view text) {
  ModelReference reference;
  // Splits at the first colon. In "a:b:c" the name is "b:c", which fails because a part may not
  // hold a colon.
  const std::size_t colon = text.find(':');
  std::string_view name = text;
  if (colon != std::string_view::npos) {
    const std::string_view mod = text.substr(0, colon);
    name = text.substr(colon + 1);
    // A bad mod empties the name, so the single check below rejects either part with the same
    // message.
    if (!valid_part(mod)) name = {};
    else reference.mod = std::string(mod);
  }
  if (!valid_part(name)) return core::fail(fmt::format("model {}: a name (or mod:name) of a-z, 0-9, _ and -", text));
  reference.name = std::string(name);
  return reference;
}

core::Result<std::string> qualify_model_name(std::string_view text) {
  auto reference = parse_model_reference(text);
  if (!reference) return std::unexpected(reference.error());
  if (!reference->mod)
    return core::fail(fmt::format("model {0}: name the game mod that has it (\"<mod>:{0}\")", reference->name));
  return fmt::format("{}:{}", *reference->mod, reference->name);
}

}  // namespace brenvik::net::server
