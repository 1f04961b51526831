/*
 * Turns shader hashes into names and shader names into the material classes that decide how
 * geometry is treated. The name table is hashed once into a map, shader_name looks a hash up
 * there, and classify_shader sorts the resulting text by prefixes and substrings, with the diffuse
 * texture as a last hint. The class then steers part naming in collect_part_triangles, which also
 * skips hidden geometry. Nothing here keeps state; the caller holds the map.
 */
#include "brenvik/gta5/convert/material_class.hpp"

#include <array>

#include "unicode_case.hpp"

namespace brenvik::gta5 {

namespace {

// The array size has to follow the list: an extra name does not compile, while a missing one
// leaves an empty entry that shader_names_init would hash as well.
constexpr std::array<std::string_view, 130> kShaderNames = {
    "cloth_normal_spec_cutout", "cloth_spec_cutout", "cutout", "cutout_fence", "cutout_fence_normal",
    "cutout_hard", "cutout_spec_tnt", "cutout_tnt", "cutout_um", "decal", "decal_amb_only",
    "decal_diff_only_um", "decal_dirt", "decal_emissive_only", "decal_emissivenight_only", "decal_glue",
    "decal_normal_blend_2lyr", "decal_normal_only", "decal_normal_spec_um", "decal_shadow_only",
    "decal_spec_only", "decal_tnt", "glass", "glass_breakable", "glass_breakable_screendooralpha",
    "glass_displacement", "glass_emissive", "glass_emissive_alpha", "glass_emissivenight",
    "glass_emissivenight_alpha", "glass_env", "glass_normal_spec_reflect", "glass_pv", "glass_pv_env",
    "glass_reflect", "glass_spec", "gta_cutout", "gta_cutout_fence", "gta_decal", "gta_decal_amb_only",
    "gta_decal_dirt", "gta_decal_glue", "gta_decal_normal_only", "gta_glass", "gta_glass_emissive",
    "gta_glass_emissive_alpha", "gta_glass_emissivenight", "gta_glass_emissivenight_alpha",
    "gta_glass_normal_spec_reflect", "gta_glass_reflect", "gta_glass_spec", "gta_normal_cutout",
    "gta_normal_decal", "gta_normal_reflect_decal", "gta_normal_spec_decal",
    "gta_normal_spec_decal_nopuddle", "gta_normal_spec_reflect_decal", "gta_reflect_decal", "gta_spec_decal",
    "gta_spec_reflect_decal", "mirror_decal", "normal_cutout", "normal_cutout_tnt", "normal_cutout_um",
    "normal_decal", "normal_decal_pxm", "normal_decal_pxm_tnt", "normal_decal_tnt", "normal_decal_tnt_pxm",
    "normal_reflect_decal", "normal_spec_cutout", "normal_spec_cutout_tnt", "normal_spec_decal",
    "normal_spec_decal_detail", "normal_spec_decal_nopuddle", "normal_spec_decal_pxm",
    "normal_spec_decal_tnt", "normal_spec_detail_dpm_texdecal_tnt", "normal_spec_detail_dpm_vertdecal_tnt",
    "normal_spec_reflect_decal", "ped_decal", "ped_decal_decoration", "ped_decal_exp", "ped_decal_expensive",
    "ped_decal_medals", "ped_decal_nodiff", "ped_default_cutout", "ped_hair_cutout_alpha",
    "ped_hair_cutout_alpha_cloth", "ped_nopeddamagedecals", "reflect_decal", "spec_decal",
    "spec_reflect_decal", "trees_shadow_proxy", "vehicle_badges", "vehicle_blurredrotor",
    "vehicle_blurredrotor_emissive", "vehicle_cutout", "vehicle_decal", "vehicle_decal2", "vehicle_interior",
    "vehicle_interior2", "vehicle_licenseplate", "vehicle_lights", "vehicle_lightsemissive",
    "vehicle_lightsemissive_siren", "vehicle_paint1", "vehicle_paint1_enveff", "vehicle_paint2",
    "vehicle_paint2_enveff", "vehicle_paint3", "vehicle_paint3_enveff", "vehicle_paint3_lvr",
    "vehicle_paint4", "vehicle_paint4_emissive", "vehicle_paint4_enveff", "vehicle_paint5_enveff",
    "vehicle_paint6", "vehicle_paint6_enveff", "vehicle_paint7", "vehicle_paint7_enveff", "vehicle_paint8",
    "vehicle_paint9", "vehicle_tire", "vehicle_tire_emissive", "vehicle_track_cutout", "vehicle_vehglass",
    "vehicle_vehglass_inner", "water_decal", "weapon_normal_spec_cutout_palette",
};

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

}  // namespace

// The enumerator's value is the index, so kNames must keep the order of MaterialClass and grow
// with it.
std::string_view material_class_name(MaterialClass value) {
  static constexpr std::array<std::string_view, 10> kNames = {"Paint", "Mesh",  "Glass",    "Light",  "Tyre",
                                                              "Badge", "Plate", "Interior", "Chrome", "Hidden"};
  return kNames[static_cast<std::size_t>(value)];
}

// Jenkins' one-at-a-time hash, with each shift-and-add written as a multiplication: 1025 is 1 +
// 2^10, 9 is 1 + 2^3 and 32769 is 1 + 2^15. Overflow wraps at 32 bits and is part of the result.
// The text "a" gives 0xCA2E9442. Case matters, so texture_image lowercases a name before hashing
// it.
std::uint32_t jenkins_hash(std::string_view text) {
  std::uint32_t h = 0;
  for (const char c : text) {
    // The cast keeps bytes above 127 positive where char is signed; sign extension would change
    // the hash.
    h += static_cast<std::uint8_t>(c);
    h *= 1025;
    h ^= h >> 6;
  }
  h *= 9;
  h ^= h >> 11;
  h *= 32769;
  return h;
}

std::span<const std::string_view> shader_name_table() { return kShaderNames; }

// Keys are the hashes of the names exactly as spelled in the table, all lowercase.
ShaderNames shader_names_init() {
  ShaderNames names;
  names.reserve(kShaderNames.size());
  for (const auto name : kShaderNames) names.emplace(jenkins_hash(name), std::string(name));
  return names;
}

// An unknown hash comes back as decimal digits. Those match none of the shader rules in
// classify_shader, so such a shader ends as Chrome or Mesh by its texture.
std::string shader_name(const ShaderNames& names, std::uint32_t hash) {
  const auto it = names.find(hash);
  return it != names.end() ? it->second : std::to_string(hash);
}

// The first matching rule wins, so the order matters. The glass test precedes the decal and cutout
// tests, and those precede the shadow test: "decal_shadow_only" is a Badge, while
// "trees_shadow_proxy" is Hidden. Both texts are lowercased first, so case plays no part.
MaterialClass classify_shader(std::string_view shader, std::optional<std::string_view> diffuse_texture) {
  const std::string s = unicode_lowercase(shader);
  if (s.starts_with("vehicle_paint")) return MaterialClass::Paint;
  if (contains(s, "glass")) return MaterialClass::Glass;
  if (s.starts_with("vehicle_light")) return MaterialClass::Light;
  if (s.starts_with("vehicle_tire")) return MaterialClass::Tyre;
  if (contains(s, "badges") || contains(s, "decal") || contains(s, "cutout")) return MaterialClass::Badge;
  if (contains(s, "licenseplate")) return MaterialClass::Plate;
  if (contains(s, "interior")) return MaterialClass::Interior;
  if (contains(s, "shadow") || contains(s, "blurredrotor")) return MaterialClass::Hidden;
  // The texture is consulted only when no shader rule matched: a paint shader with a chrome
  // texture stays Paint. Without a texture the class is Mesh.
  const std::string texture = unicode_lowercase(diffuse_texture.value_or(""));
  return contains(texture, "chrome") ? MaterialClass::Chrome : MaterialClass::Mesh;
}

}  // namespace brenvik::gta5
