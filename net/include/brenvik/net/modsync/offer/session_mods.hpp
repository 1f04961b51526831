#pragma once
// The sentence that tells a joining player which world mods to change.

#include <optional>
#include <span>
#include <string>

namespace brenvik::net::modsync {

// Each entry is a mod's id, "@" and its version. Nothing when both lists are equal entry for
// entry; else "This server plays {}: {}." naming what to install, update, turn off or reorder.
std::optional<std::string> session_mods_text(std::span<const std::string> server, std::span<const std::string> player);

}  // namespace brenvik::net::modsync
