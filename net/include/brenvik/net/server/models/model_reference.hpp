#pragma once
// Model references: the glTF models that game mods ship for server entities are named
// "<mod>:<name>", the model being models/<name>.glb (else .gltf) in that mod's folder. Both parts
// are 1 to 48 bytes of ASCII letters, digits, '_' and '-'.

#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/error.hpp"

namespace brenvik::net::server {

struct ModelReference {
  std::optional<std::string> mod;  // none for a bare name
  std::string name;
  bool operator==(const ModelReference&) const = default;
};

inline constexpr std::size_t max_reference_part_bytes = 48;

// The two parts, or "model {text}: a name (or mod:name) of a-z, 0-9, _ and -".
core::Result<ModelReference> parse_model_reference(std::string_view text);

// "<mod>:<name>", or the parser's error, or for a bare name
// "model {name}: name the game mod that has it ("<mod>:{name}")".
core::Result<std::string> qualify_model_name(std::string_view text);

}  // namespace brenvik::net::server
