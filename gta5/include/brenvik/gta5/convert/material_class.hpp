#pragma once
// Shader names from their hashes, and the ten classes of a converted part's material, decided
// by the shader name and the diffuse texture name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brenvik::gta5 {

enum class MaterialClass : std::uint8_t { Paint, Mesh, Glass, Light, Tyre, Badge, Plate, Interior, Chrome, Hidden };

std::string_view material_class_name(MaterialClass value);

// Jenkins one-at-a-time hash over the bytes, as GTA V stores shader and texture name hashes.
std::uint32_t jenkins_hash(std::string_view text);

// The known shader names, lower case, sorted by bytes.
std::span<const std::string_view> shader_name_table();

using ShaderNames = std::unordered_map<std::uint32_t, std::string>;
ShaderNames shader_names_init();

// The shader's name: from the map, else the hash's decimal digits.
std::string shader_name(const ShaderNames& names, std::uint32_t hash);

MaterialClass classify_shader(std::string_view shader, std::optional<std::string_view> diffuse_texture);

}  // namespace brenvik::gta5
